function [data, t, events] = tervola_read(h, seconds, varargin)
%TERVOLA_READ  Reads a stretch of samples from an amplifier.
%   [DATA, T, EVENTS] = TERVOLA_READ(H, SECONDS) starts the amplifier
%   configured by TERVOLA_CONFIGURE, reads SECONDS of samples, and stops
%   it with no read left in flight:
%     DATA    channels x samples in microvolts (double)
%     T       1 x samples, each sample's time in seconds on the host's
%             monotonic clock, fitted to the amplifier's scan clock; lost
%             scans leave a gap in T
%     EVENTS  struct array with fields type ('trigger' onsets, 'boundary'
%             where scans were lost), latency (the sample of DATA, from 1),
%             duration (samples) and value (trigger value; scans lost)
%   TERVOLA_READ(H, SECONDS, 'block', B, 'reads', N) chooses the seconds
%   per read and the reads in flight, as TERVOLA_STREAM does.
%
%   Example:
%     tervola_configure(h, 'rate', 512, 'bandpass', [0.5 70], 'notch', 50);
%     [data, t] = tervola_read(h, 2);
%     plot(t - t(1), data(8, :));
%
%   See also TERVOLA_STREAM, TERVOLA_EEGLAB.
if ~isnumeric(seconds) || ~isscalar(seconds) || ~(seconds > 0) || isinf(seconds)
  error('tervola:badArgument', 'seconds is a duration above 0');
end
id = tervola_handle_id(h);
opts = tervola_options(struct('block', 0.1, 'reads', 4), varargin);
opts.seconds = seconds;
opts.blocks = inf;
blocks = tervola_run(id, opts, []);
if isempty(blocks)
  blocks = {{zeros(0, 0), zeros(1, 0), 0, zeros(1, 0)}};
end
data = cell2mat(cellfun(@(b) b{1}, blocks, 'UniformOutput', false));
t = cell2mat(cellfun(@(b) b{2}, blocks, 'UniformOutput', false));
lost = cellfun(@(b) b{3}, blocks);
% Each block's lost scans come right before its first sample.
lost_at = cumsum([0, cellfun(@(b) size(b{1}, 2), blocks(1:end - 1))]);
line = cell2mat(cellfun(@(b) b{4}, blocks, 'UniformOutput', false));
events = tervola_events(lost, lost_at, line, 0);
end
