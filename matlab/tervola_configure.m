function tervola_configure(h, varargin)
%TERVOLA_CONFIGURE  Sets an amplifier up for reading, as a recording does.
%   TERVOLA_CONFIGURE(H, 'NAME', VALUE, ...) sets, in the order the
%   amplifier takes them, the channel list, the sampling rate, the trigger
%   line, a band-pass and a notch filter on every recorded channel, no
%   derivations, the operating mode and, in measure mode, the ground and
%   reference switches. Names and values:
%     'rate'       sampling rate in Hz, 1 to 38400 (default 512)
%     'channels'   channel numbers 1 to 16, each once (default 1:16)
%     'bandpass'   [LOW HIGH] in Hz, 0 for a side that is off, such as
%                  [0.5 70] or [0 30]; [] for none (the default)
%     'notch'      the centre frequency in Hz, such as 50; [] for none
%     'trigger'    true to read the trigger line as a last row (false)
%     'mode'       'measure' (default), 'impedance', 'calibration' or 0-3
%     'ground'     electrode groups with the ground switch on, such as
%                  'AB', or 'none' (default: the groups, of four channels
%                  each, that hold a recorded channel)
%     'reference'  the same for the reference switches
%   A filter must be one of the library's catalogue made for the rate, as
%   for the tervola tool: otherwise the error is tervola:noSuchFilter and
%   nothing is changed.
%
%   Example:
%     tervola_configure(h, 'rate', 512, 'channels', 1:16, ...
%                       'bandpass', [0.5 70], 'notch', 50, 'trigger', true);
%
%   See also TERVOLA_READ, TERVOLA_STREAM.
id = tervola_handle_id(h);
opts = struct('rate', 512, 'channels', 1:16, 'bandpass', [], 'notch', [], ...
              'trigger', false, 'mode', 'measure', 'ground', [], ...
              'reference', []);
opts = tervola_options(opts, varargin);

rate = opts.rate;
if ~isnumeric(rate) || ~isscalar(rate) || rate ~= fix(rate) || ...
    rate < 1 || rate > 38400
  error('tervola:badArgument', 'rate is a sampling rate from 1 to 38400 Hz');
end
channels = double(opts.channels(:)');
if isempty(channels) || numel(channels) > 16 || ...
    any(channels ~= fix(channels)) || any(channels < 1 | channels > 16) || ...
    numel(unique(channels)) ~= numel(channels)
  error('tervola:badArgument', 'channels are channel numbers 1 to 16, each once');
end
[bandpasses, notches] = tervola_mex('filters');
bandpass = choose_filter(bandpasses, opts.bandpass, rate, 'band-pass');
notch = choose_filter(notches, opts.notch, rate, 'notch');
mode = mode_number(opts.mode);
recorded = false(1, 4);
recorded(unique(ceil(channels / 4))) = true;
ground = groups(opts.ground, recorded, 'ground');
reference = groups(opts.reference, recorded, 'reference');
if mode ~= 0 && (~isempty(opts.ground) || ~isempty(opts.reference))
  error('tervola:badArgument', 'ground and reference are set in measure mode only');
end
tervola_mex('configure', id, rate, channels, bandpass, notch, ...
            double(logical(opts.trigger)), mode, double(ground), ...
            double(reference));
end

function index = choose_filter(catalogue, wanted, rate, kind)
% The catalogue index (0-based, as the library counts) of the filter that
% WANTED names for RATE, or -1 for none.
index = -1;
if isempty(wanted)
  return;
end
if size(catalogue, 1) == 0
  error('tervola:noSuchFilter', ...
        'the %s catalogue is empty: the library found no filter table file', kind);
end
made_for_rate = catalogue(:, 3) == rate;
if strcmp(kind, 'band-pass')
  if ~isnumeric(wanted) || numel(wanted) ~= 2 || any(wanted < 0)
    error('tervola:badArgument', ...
          'bandpass is [LOW HIGH] in Hz, 0 for a side that is off, such as [0.5 70]');
  end
  same = @(column, hz) abs(catalogue(:, column) - hz) <= 1e-4 * max(1, hz);
  match = made_for_rate & same(1, wanted(1)) & same(2, wanted(2));
  asked = sprintf('%g-%g Hz', wanted(1), wanted(2));
else
  if ~isnumeric(wanted) || ~isscalar(wanted) || wanted <= 0
    error('tervola:badArgument', 'notch is a centre frequency in Hz, such as 50');
  end
  % A notch is named by its centre within half a hertz.
  match = made_for_rate & abs(mean(catalogue(:, 1:2), 2) - wanted) <= 0.5;
  asked = sprintf('%g Hz', wanted);
end
found = find(match, 1);
if isempty(found)
  error('tervola:noSuchFilter', 'no %s filter %s is made for %d Hz', ...
        kind, asked, rate);
end
index = found - 1;
end

function number = mode_number(mode)
names = {'measure', 'impedance', 'calibration'};
if ischar(mode) && any(strcmp(mode, names))
  number = find(strcmp(mode, names)) - 1;
elseif isnumeric(mode) && isscalar(mode) && any(mode == 0:3)
  number = double(mode);
else
  error('tervola:badArgument', ...
        'mode is measure, impedance, calibration or a number 0-3');
end
end

function flags = groups(wanted, default, name)
if isempty(wanted)
  flags = default;
  return;
end
if ~ischar(wanted)
  error('tervola:badArgument', '%s names electrode groups A to D, such as ''AB''', name);
end
flags = false(1, 4);
if strcmpi(wanted, 'none')
  return;
end
letters = upper(wanted) - 'A' + 1;
if any(letters < 1 | letters > 4)
  error('tervola:badArgument', '%s names electrode groups A to D, such as ''AB''', name);
end
flags(letters) = true;
end
