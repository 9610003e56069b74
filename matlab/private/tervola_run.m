function [blocks, summary] = tervola_run(id, opts, callback)
% The read loop of TERVOLA_STREAM and TERVOLA_READ: starts the stream,
% hands each block to CALLBACK, or with an empty CALLBACK keeps the blocks
% as {data, t, lost, trigger line} cells, and stops it however the loop
% ends (the end, an error, Ctrl-C), with no read left in flight.
state = tervola_mex('state', id);
if state.rate == 0
  error('tervola:notConfigured', ...
        'configure the amplifier first (tervola_configure)');
end
if ~isnumeric(opts.block) || ~isscalar(opts.block) || opts.block <= 0
  error('tervola:badArgument', 'block is a duration in seconds above 0');
end
rate = state.rate;
per_read = min(65535, max(1, round(opts.block * rate)));
wanted = round(opts.seconds * rate);
% A read waits in slices, so that Ctrl-C is seen between them; an
% amplifier that delivers nothing for this long has stalled.
slice_ms = 100;
stall_s = max(2, 4 * per_read / rate);
collect = isempty(callback);
asks_value = ~collect && nargout(callback) > 0;
blocks = {};

tervola_mex('start', id, per_read, opts.reads);
ending = onCleanup(@() tervola_mex('stop', id));
clock = tervola_scan_clock(rate);
trigger_before = 0;
summary = struct('scans', 0, 'lost', 0, 'blocks', 0);
waited = 0;
while summary.scans < wanted && summary.blocks < opts.blocks
  [values, first, lost, arrived] = tervola_mex('next', id, slice_ms);
  if isempty(values) && lost == 0
    waited = waited + slice_ms / 1000;
    if waited > stall_s
      error('tervola:stalled', ...
            'no samples for %.1f s: the amplifier has stalled', waited);
    end
    continue;
  end
  waited = 0;
  scans = size(values, 2);
  if summary.scans + scans > wanted
    scans = wanted - summary.scans;
    values = values(:, 1:scans);
  end
  clock = tervola_scan_clock(clock, first + lost + size(values, 2), arrived);
  % The lost scans come before the samples that arrived.
  t = tervola_scan_clock(clock, first + lost + (0:scans - 1));
  data = values;
  line = zeros(1, 0);
  if state.trigger
    data = values(1:end - 1, :);
    line = values(end, :);
  end
  summary.scans = summary.scans + scans;
  summary.lost = summary.lost + lost;
  summary.blocks = summary.blocks + 1;
  if collect
    blocks{end + 1} = {data, t, lost, line};
    continue;
  end
  events = tervola_events(lost, 0, line, trigger_before);
  if state.trigger
    trigger_before = line(end);
  end
  if asks_value
    if isequal(callback(data, t, events), false)
      break;
    end
  else
    callback(data, t, events);
  end
end
clear ending;
end
