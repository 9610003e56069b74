function status = run_tervola_tests()
% The Octave binding against the virtual amplifier that virtual_settings
% sets up; prints one line per test and the totals, and returns the exit
% status.
tests = {@lists_the_virtual_amplifier, @reads_two_seconds_at_the_rate, ...
         @scripted_triggers_are_events_at_their_scans, ...
         @measures_the_scripted_impedance, @calibrates_every_channel, ...
         @bad_handles_and_filters_are_errors_with_identifiers, ...
         @a_stream_stops_after_its_blocks_with_no_read_in_flight, ...
         @an_error_in_the_callback_ends_the_stream_cleanly, ...
         @the_eeglab_structure_is_consistent};
passed = 0;
failed = 0;
for k = 1:numel(tests)
  name = func2str(tests{k});
  try
    tests{k}();
    passed = passed + 1;
    fprintf('PASS %s\n', name);
  catch failure
    failed = failed + 1;
    fprintf('FAIL %s: %s\n', name, failure.message);
  end
  % Whatever a test left open is closed before the next one.
  clear tervola_mex;
end
fprintf('%d passed, %d failed\n', passed, failed);
status = failed > 0;
end

function check(condition, varargin)
if ~condition
  error(varargin{:});
end
end

function expect_error(identifier, action)
try
  action();
catch failure
  check(strcmp(failure.identifier, identifier), ...
        'expected %s, got %s: %s', identifier, failure.identifier, failure.message);
  return;
end
error('expected the error %s, got none', identifier);
end

function h = configured(varargin)
h = tervola_open('TV16-00000001');
tervola_configure(h, 'rate', 512, 'channels', 1:16, 'bandpass', [0.5 70], ...
                  'notch', 50, varargin{:});
end

function lists_the_virtual_amplifier()
amps = tervola_list();
check(numel(amps) == 1, 'listed %d amplifiers', numel(amps));
check(strcmp(amps(1).serial, 'TV16-00000001'), 'serial %s', amps(1).serial);
check(strcmp(amps(1).hardware, 'V2.0'), 'hardware %s', amps(1).hardware);
check(strcmp(amps(1).backend, 'virtual') && amps(1).virtual, ...
      'backend %s', amps(1).backend);
end

function reads_two_seconds_at_the_rate()
h = configured();
[data, t, events] = tervola_read(h, 2);
check(isequal(size(data), [16 1024]), 'data is %s', mat2str(size(data)));
check(isequal(size(t), [1 1024]), 't is %s', mat2str(size(t)));
check(~any(strcmp({events.type}, 'boundary')), 'scans were lost');
period = (t(end) - t(1)) / (numel(t) - 1);
check(abs(period * 512 - 1) < 0.01, 'the time stamps run at %g Hz', 1 / period);
check(all(diff(t) > 0), 'the time stamps do not rise');
% The virtual amplifier's EEG is tens of microvolts, not codes or volts.
check(std(data(8, :)) > 1 && std(data(8, :)) < 500, 'C3 has an RMS of %g uV', ...
      std(data(8, :)));
tervola_close(h);
end

function scripted_triggers_are_events_at_their_scans()
h = configured('trigger', true);
[data, ~, events] = tervola_read(h, 2);
check(size(data, 1) == 16, 'the trigger line is a row of data');
triggers = events(strcmp({events.type}, 'trigger'));
check(isequal([triggers.value], [3 5]), 'trigger values %s', ...
      mat2str([triggers.value]));
% 0.5 s and 1.2 s after the start, at 512 Hz: samples 257 and 615.4.
check(abs(triggers(1).latency - 257) <= 1 && abs(triggers(2).latency - 615.4) <= 1, ...
      'trigger latencies %s', mat2str([triggers.latency]));
check(abs(triggers(1).duration - 0.2 * 512) <= 1, 'the first lasts %d samples', ...
      triggers(1).duration);
tervola_close(h);
end

function measures_the_scripted_impedance()
h = tervola_open();
ohms = tervola_impedance(h, [5 6]);
check(abs(ohms(1) - 40000) < 2000, 'electrode 5 measured %g ohm', ohms(1));
check(abs(ohms(2) - 40000) > 20000, 'electrode 6 measured %g ohm', ohms(2));
% The measurement reconfigured the amplifier: reading needs configure.
expect_error('tervola:notConfigured', @() tervola_read(h, 1));
tervola_close(h);
end

function calibrates_every_channel()
h = tervola_open();
[factors, offsets] = tervola_calibrate(h);
check(isequal(size(factors), [1 16]) && isequal(size(offsets), [1 16]), ...
      'the table is not 16 channels');
check(all(abs(factors - 1) < 0.1), 'gain factors %s', mat2str(factors, 3));
tervola_close(h);
end

function bad_handles_and_filters_are_errors_with_identifiers()
h = tervola_open();
expect_error('tervola:noSuchFilter', ...
             @() tervola_configure(h, 'rate', 300, 'bandpass', [0.5 70]));
expect_error('tervola:noSuchFilter', ...
             @() tervola_configure(h, 'rate', 512, 'notch', 55));
expect_error('tervola:badArgument', @() tervola_configure(h, 'rate', 0));
expect_error('tervola:badArgument', @() tervola_configure(h, 'colour', 1));
tervola_close(h);
expect_error('tervola:closed', @() tervola_read(h, 1));
expect_error('tervola:closed', @() tervola_close(h));
expect_error('tervola:invalidHandle', @() tervola_impedance(42, 1));
expect_error('tervola:invalidHandle', @() tervola_configure(struct('id', 99)));
expect_error('tervola:notFound', @() tervola_open('TV16-00000009'));
end

function a_stream_stops_after_its_blocks_with_no_read_in_flight()
h = configured();
seen = 0;
summary = tervola_stream(h, @(data, t, events) numel(data), 'blocks', 5, ...
                         'block', 0.05);
check(summary.blocks == 5 && summary.scans == 5 * 26, ...
      'stream summary %d blocks, %d scans', summary.blocks, summary.scans);
check(tervola_mex('in_flight') == 0, 'reads are still in flight');
state = tervola_mex('state', h.id);
check(~state.streaming, 'the stream still runs');
% A named callback that returns false stops it.
summary = tervola_stream(h, @stop_at_third_block);
check(summary.blocks == 3, 'the callback stopped it after %d blocks', summary.blocks);
check(tervola_mex('in_flight') == 0, 'reads are still in flight');
tervola_close(h);
end

function keep = stop_at_third_block(~, ~, ~)
persistent blocks;
if isempty(blocks)
  blocks = 0;
end
blocks = blocks + 1;
keep = blocks < 3;
end

function an_error_in_the_callback_ends_the_stream_cleanly()
% Ctrl-C reaches the loop as an error does.
h = configured();
expect_error('test:stop', @() tervola_stream(h, @(varargin) error('test:stop', 'stop')));
check(tervola_mex('in_flight') == 0, 'reads are still in flight');
[data, ~, ~] = tervola_read(h, 0.5);
check(size(data, 2) == 256, 'the stream did not start again');
tervola_close(h);
end

function the_eeglab_structure_is_consistent()
h = configured('trigger', true, 'channels', [1 2 8 9]);
[data, t, events] = tervola_read(h, 2);
tervola_close(h);
EEG = tervola_eeglab(data, t, events, struct('channels', [1 2 8 9]));
required = {'setname', 'filename', 'filepath', 'subject', 'group', ...
            'condition', 'session', 'comments', 'nbchan', 'trials', 'pnts', ...
            'srate', 'xmin', 'xmax', 'times', 'data', 'icaact', 'icawinv', ...
            'icasphere', 'icaweights', 'icachansind', 'chanlocs', ...
            'urchanlocs', 'chaninfo', 'ref', 'event', 'urevent', ...
            'eventdescription', 'epoch', 'epochdescription', 'reject', ...
            'stats', 'specdata', 'specicaact', 'splinefile', ...
            'icasplinefile', 'dipfit', 'history', 'saved', 'etc'};
missing = required(~isfield(EEG, required));
check(isempty(missing), 'missing fields: %s', strjoin(missing, ', '));
check(EEG.nbchan == 4 && EEG.pnts == 1024 && EEG.trials == 1 && EEG.srate == 512, ...
      'nbchan %d pnts %d srate %g', EEG.nbchan, EEG.pnts, EEG.srate);
check(isequal(size(EEG.data), [EEG.nbchan EEG.pnts]), 'data size');
check(numel(EEG.times) == EEG.pnts && abs(EEG.xmax - 1023 / 512) < 1e-9, 'times');
check(isequal({EEG.chanlocs.labels}, {'Fp1', 'Fp2', 'C3', 'C4'}), 'labels %s', ...
      strjoin({EEG.chanlocs.labels}, ','));
cz_distance = [EEG.chanlocs.Z];
check(all(abs(sqrt([EEG.chanlocs.X].^2 + [EEG.chanlocs.Y].^2 + cz_distance.^2) - 1) < 1e-9), ...
      'positions are not on the unit sphere');
check([EEG.chanlocs(1).Y] > 0 && [EEG.chanlocs(2).Y] < 0 && EEG.chanlocs(1).X > 0, ...
      'Fp1 is not front left');
check(isequal({EEG.event.type}, {'3', '5'}), 'event types %s', strjoin({EEG.event.type}, ','));
check(all([EEG.event.latency] >= 1 & [EEG.event.latency] <= EEG.pnts), 'latencies');
check(numel(EEG.urevent) == numel(EEG.event), 'urevent');
end
