function text = tervola_text(value)
% A value as an error message shows it.
if ischar(value)
  text = value;
else
  text = mat2str(value);
end
end
