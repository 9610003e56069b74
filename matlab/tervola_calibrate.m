function [factors, offsets] = tervola_calibrate(h, store)
%TERVOLA_CALIBRATE  Measures the gain factor and offset of every channel.
%   [FACTORS, OFFSETS] = TERVOLA_CALIBRATE(H) measures all 16 channels
%   (about seven seconds) and returns two 1x16 vectors.
%   TERVOLA_CALIBRATE(H, true) also stores them in the amplifier, which
%   then scales its samples with them. The measurement reconfigures the
%   amplifier: call TERVOLA_CONFIGURE again before reading.
%
%   See also TERVOLA_IMPEDANCE.
if nargin < 2
  store = false;
end
[factors, offsets] = tervola_mex('calibrate', tervola_handle_id(h), ...
                                 double(logical(store)));
end
