function h = tervola_open(which)
%TERVOLA_OPEN  Opens an amplifier.
%   H = TERVOLA_OPEN() opens the first amplifier found.
%   H = TERVOLA_OPEN(SERIAL) opens the amplifier with that serial number,
%   such as 'TV16-00000001'; H = TERVOLA_OPEN(PORT) the one on that port.
%   H is a struct with the fields id (what the other functions use),
%   port (-1 when opened by serial number), serial, backend and virtual.
%   Close it with TERVOLA_CLOSE; up to four amplifiers are open at once.
%
%   Errors: tervola:notFound when no such amplifier can be opened (absent,
%   or held by another handle), tervola:badArgument for a malformed serial
%   number or port, tervola:tooMany when four are open.
%
%   See also TERVOLA_LIST, TERVOLA_CONFIGURE, TERVOLA_CLOSE.
if nargin < 1
  which = [];
end
[id, port, serial, backend] = tervola_mex('open', which);
h = struct('id', id, 'port', port, 'serial', serial, 'backend', backend, ...
           'virtual', strcmp(backend, 'virtual'));
end
