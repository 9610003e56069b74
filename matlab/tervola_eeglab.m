function EEG = tervola_eeglab(data, t, events, info)
%TERVOLA_EEGLAB  An EEGLAB dataset structure of samples read from tervola.
%   EEG = TERVOLA_EEGLAB(DATA, T, EVENTS) builds the EEG structure that
%   EEGLAB works on from what TERVOLA_READ returns, without needing EEGLAB:
%   data, srate, pnts, times, xmin and xmax, chanlocs (labels and, for the
%   positions of the default 10-20 montage, X/Y/Z, spherical and polar
%   coordinates as EEGLAB keeps them), and event/urevent (latency in
%   samples, type: the trigger value as text, or 'boundary' where scans
%   were lost, with their duration). Where EEGLAB is installed,
%   eeg_checkset and pop_saveset accept it.
%   EEG = TERVOLA_EEGLAB(DATA, T, EVENTS, INFO) takes from the struct INFO
%     rate      the sampling rate (default: from T)
%     channels  the amplifier channels of DATA's rows (default 1:rows)
%     labels    a cell array of channel labels (default: the montage's)
%     subject, session, condition, setname   text for those fields
%
%   Example:
%     [data, t, ev] = tervola_read(h, 60);
%     EEG = tervola_eeglab(data, t, ev, struct('rate', 512));
%     pop_saveset(EEG, 'filename', 'rest.set');   % with EEGLAB
%
%   See also TERVOLA_READ.
if nargin < 4
  info = struct();
end
if nargin < 3
  events = struct('type', {}, 'latency', {}, 'duration', {}, 'value', {});
end
if ~isnumeric(data) || ndims(data) ~= 2
  error('tervola:badArgument', 'data is a channels x samples matrix');
end
[nbchan, pnts] = size(data);
rate = field_or(info, 'rate', []);
if isempty(rate)
  if numel(t) < 2
    error('tervola:badArgument', 'give info.rate: t has fewer than two samples');
  end
  rate = round(1 / median(diff(t(:))));
end
channels = field_or(info, 'channels', 1:nbchan);
if numel(channels) ~= nbchan
  error('tervola:badArgument', 'info.channels needs one channel per row of data');
end
[montage_labels, points] = tervola_montage();
labels = field_or(info, 'labels', montage_labels(channels));
if ~iscellstr(labels) || numel(labels) ~= nbchan
  error('tervola:badArgument', 'info.labels needs one label per row of data');
end

EEG = struct();
EEG.setname = field_or(info, 'setname', 'tervola recording');
EEG.filename = '';
EEG.filepath = '';
EEG.subject = field_or(info, 'subject', '');
EEG.group = '';
EEG.condition = field_or(info, 'condition', '');
EEG.session = field_or(info, 'session', []);
EEG.comments = 'Recorded with tervola';
EEG.nbchan = nbchan;
EEG.trials = 1;
EEG.pnts = pnts;
EEG.srate = rate;
EEG.xmin = 0;
EEG.xmax = (pnts - 1) / rate;
EEG.times = (0:pnts - 1) / rate * 1000;  % milliseconds, as EEGLAB keeps them
EEG.data = single(data);
EEG.icaact = [];
EEG.icawinv = [];
EEG.icasphere = [];
EEG.icaweights = [];
EEG.icachansind = [];
EEG.chanlocs = chanlocs(labels, montage_labels, points);
EEG.urchanlocs = [];
EEG.chaninfo = struct('plotrad', [], 'shrink', [], 'nosedir', '+X', ...
                      'nodatchans', [], 'icachansind', []);
EEG.ref = 'common';
[EEG.event, EEG.urevent] = eeglab_events(events);
EEG.eventdescription = {};
EEG.epoch = [];
EEG.epochdescription = {};
EEG.reject = struct();
EEG.stats = struct();
EEG.specdata = [];
EEG.specicaact = [];
EEG.splinefile = '';
EEG.icasplinefile = '';
EEG.dipfit = [];
EEG.history = '';
EEG.saved = 'no';
EEG.etc = struct('recorded_with', 'tervola');
EEG.datfile = '';
EEG.run = [];
EEG.roi = struct();
end

function value = field_or(info, name, default)
if isfield(info, name) && ~isempty(info.(name))
  value = info.(name);
else
  value = default;
end
end

function locs = chanlocs(labels, montage_labels, points)
% EEGLAB's conventions: X to the nose, Y to the left ear, Z up; sph_theta
% the azimuth from X towards Y, sph_phi the elevation; theta = -sph_theta
% and radius = 0.5 - sph_phi / 180 for its head plots. The head map's
% points are an azimuthal projection: radius 0.8 is the ring at the
% height of Fpz, T7, Oz and T8, 90 degrees from Cz.
blank = {'labels', '', 'type', 'EEG', 'X', [], 'Y', [], 'Z', [], ...
         'theta', [], 'radius', [], 'sph_theta', [], 'sph_phi', [], ...
         'sph_radius', [], 'urchan', [], 'ref', ''};
locs = repmat(struct(blank{:}), 1, numel(labels));
for k = 1:numel(labels)
  locs(k).labels = labels{k};
  locs(k).urchan = k;
  at = find(strcmpi(labels{k}, montage_labels), 1);
  if isempty(at)
    continue;
  end
  x = points(at, 1);
  y = points(at, 2);
  elevation = 90 - hypot(x, y) / 0.8 * 90;
  azimuth = atan2(-x, y) * 180 / pi;
  locs(k).sph_theta = azimuth;
  locs(k).sph_phi = elevation;
  locs(k).sph_radius = 1;
  locs(k).X = cosd(elevation) * cosd(azimuth);
  locs(k).Y = cosd(elevation) * sind(azimuth);
  locs(k).Z = sind(elevation);
  locs(k).theta = -azimuth;
  locs(k).radius = 0.5 - elevation / 180;
end
end

function [event, urevent] = eeglab_events(events)
blank = {'type', '', 'latency', [], 'duration', [], 'urevent', []};
event = repmat(struct(blank{:}), 1, numel(events));
for k = 1:numel(events)
  if strcmp(events(k).type, 'boundary')
    event(k).type = 'boundary';
  else
    event(k).type = sprintf('%d', events(k).value);
  end
  % EEGLAB's latencies are in samples from 1, as tervola_read gives them;
  % a boundary lies between two samples.
  event(k).latency = events(k).latency - 0.5 * strcmp(event(k).type, 'boundary');
  event(k).duration = events(k).duration;
  event(k).urevent = k;
end
urevent = rmfield(event, 'urevent');
end
