function opts = tervola_options(opts, pairs)
% Name, value pairs over the defaults in OPTS; tervola:badArgument for a
% name OPTS does not have.
if mod(numel(pairs), 2) ~= 0
  error('tervola:badArgument', 'options come as name, value pairs');
end
for k = 1:2:numel(pairs)
  name = pairs{k};
  if ~ischar(name) || ~isfield(opts, lower(name))
    error('tervola:badArgument', 'no option %s; there are: %s', ...
          tervola_text(name), strjoin(fieldnames(opts)', ', '));
  end
  opts.(lower(name)) = pairs{k + 1};
end
end
