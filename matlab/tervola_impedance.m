function ohms = tervola_impedance(h, electrodes)
%TERVOLA_IMPEDANCE  Measures electrode impedances.
%   OHMS = TERVOLA_IMPEDANCE(H, ELECTRODES) measures each electrode of
%   ELECTRODES (numbers 1 to 20: 1-16 the channels, 17-20 the ground and
%   reference electrodes; default 1:20), about one second each, and returns
%   the impedances in ohms in the same order. The measurement reconfigures
%   the amplifier: call TERVOLA_CONFIGURE again before reading.
%
%   Example:
%     kohm = tervola_impedance(h, 1:16) / 1000
%
%   See also TERVOLA_CONFIGURE.
if nargin < 2
  electrodes = 1:20;
end
ohms = tervola_mex('impedance', tervola_handle_id(h), double(electrodes(:)'));
end
