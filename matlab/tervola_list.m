function amplifiers = tervola_list()
%TERVOLA_LIST  The amplifiers present that can be opened now.
%   AMPLIFIERS = TERVOLA_LIST() returns a struct array with one element per
%   amplifier and the fields
%     port      the port number it answers on (0 to 255)
%     serial    its serial number, such as 'TV16-00000001'
%     hardware  its hardware version ('V2.0', the one the library opens)
%     backend   'usb', 'virtual' or 'driver': how the library reaches it
%     virtual   true for the virtual amplifier, a simulator
%   An amplifier that a handle holds (in this or another program) cannot be
%   opened and is not listed. No amplifier gives an empty struct array.
%
%   Example:
%     amps = tervola_list();
%     for k = 1:numel(amps), fprintf('%d %s %s\n', amps(k).port, ...
%       amps(k).serial, amps(k).backend); end
%
%   See also TERVOLA_OPEN.
amplifiers = tervola_mex('list');
end
