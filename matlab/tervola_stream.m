function summary = tervola_stream(h, callback, varargin)
%TERVOLA_STREAM  Streams from an amplifier, handing each block to a function.
%   TERVOLA_STREAM(H, CALLBACK) starts the amplifier configured by
%   TERVOLA_CONFIGURE and calls CALLBACK(DATA, T, EVENTS) for every block:
%     DATA    channels x samples in microvolts (double); with the trigger
%             line on, its values are not a row of DATA but EVENTS
%     T       1 x samples, the time of each sample in seconds on the host's
%             monotonic clock, from a straight line fitted through the
%             times the blocks arrived (the amplifier's clock, without the
%             host's jitter); lost scans leave a gap in T
%     EVENTS  struct array with fields type ('trigger' for the onset of a
%             stretch of one nonzero trigger value, 'boundary' where scans
%             were lost), latency (the sample of DATA it falls on, from 1),
%             duration (samples), value (the trigger value; the scans lost)
%   A named CALLBACK that returns a value stops the stream by returning
%   false; an anonymous one is called without asking for a value.
%   Names and values:
%     'block'    seconds of samples per block (default 0.1)
%     'seconds'  stop after this many seconds of samples (default: never)
%     'blocks'   stop after this many blocks (default: never)
%     'reads'    reads kept in flight (default 4)
%   Ctrl-C, an error in CALLBACK or the end all stop the amplifier and end
%   every read before TERVOLA_STREAM returns or the error goes on; the
%   stream can then be started again. SUMMARY is a struct with scans, lost
%   and blocks. An amplifier that stops delivering is the error
%   tervola:unplugged.
%
%   Example:
%     tervola_configure(h, 'rate', 512, 'trigger', true);
%     tervola_stream(h, @(data, t, ev) plot(t, data(1, :)), 'seconds', 10);
%
%   See also TERVOLA_READ, TERVOLA_CONFIGURE.
id = tervola_handle_id(h);
opts = tervola_options(struct('block', 0.1, 'seconds', inf, 'blocks', inf, ...
                              'reads', 4), varargin);
[~, summary] = tervola_run(id, opts, callback);
end
