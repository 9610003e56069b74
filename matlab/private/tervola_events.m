function events = tervola_events(lost, lost_at, line, before)
% The events of a stretch of samples: a 'boundary' before sample LOST_AT+1
% when LOST scans are missing there (vectors, one gap each), and a
% 'trigger' at every onset of a stretch of one nonzero value on the trigger
% LINE, which had the value BEFORE just before it. A stretch that runs to
% the end of LINE lasts until there.
events = struct('type', {}, 'latency', {}, 'duration', {}, 'value', {});
for k = find(lost(:)' > 0)
  events(end + 1) = struct('type', 'boundary', 'latency', lost_at(k) + 1, ...
                           'duration', lost(k), 'value', lost(k));
end
previous = [before, line(1:end - 1)];
for k = find(line ~= 0 & line ~= previous)
  stretch = find(line(k:end) ~= line(k), 1) - 1;
  if isempty(stretch)
    stretch = numel(line) - k + 1;
  end
  events(end + 1) = struct('type', 'trigger', 'latency', k, ...
                           'duration', stretch, 'value', line(k));
end
[~, order] = sort([events.latency]);
events = events(order);
end
