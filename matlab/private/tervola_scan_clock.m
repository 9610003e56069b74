function out = tervola_scan_clock(clock, scan, host_time)
% The fit of scan index to host time that every time stamp comes from.
%   CLOCK = TERVOLA_SCAN_CLOCK(RATE) starts one at the nominal rate.
%   CLOCK = TERVOLA_SCAN_CLOCK(CLOCK, SCAN, TIME) adds a point: SCAN, the
%   index just past a block, arrived at TIME.
%   T = TERVOLA_SCAN_CLOCK(CLOCK, SCANS) is the time of each of SCANS.
% Least squares over every point, kept as running means and co-moments
% relative to the first point so that long streams keep their precision;
% before two points it counts on the nominal rate.
if nargin == 1
  out = struct('rate', clock, 'points', 0, 'scan0', 0, 'time0', 0, ...
               'mean_s', 0, 'mean_t', 0, 'ss', 0, 'st', 0);
  return;
end
if nargin == 3
  if clock.points == 0
    clock.scan0 = scan;
    clock.time0 = host_time;
  end
  s = scan - clock.scan0;
  t = host_time - clock.time0;
  clock.points = clock.points + 1;
  ds = s - clock.mean_s;
  clock.mean_s = clock.mean_s + ds / clock.points;
  clock.mean_t = clock.mean_t + (t - clock.mean_t) / clock.points;
  clock.ss = clock.ss + ds * (s - clock.mean_s);
  clock.st = clock.st + ds * (t - clock.mean_t);
  out = clock;
  return;
end
if clock.points < 2 || clock.ss == 0
  period = 1 / clock.rate;
else
  period = clock.st / clock.ss;
end
out = clock.time0 + clock.mean_t + ((scan - clock.scan0) - clock.mean_s) * period;
end
