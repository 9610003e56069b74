function id = tervola_handle_id(h)
% The id that the MEX file knows a handle by; tervola:invalidHandle for
% anything that is not a handle of TERVOLA_OPEN.
if ~isstruct(h) || ~isscalar(h) || ~isfield(h, 'id')
  error('tervola:invalidHandle', ...
        'not a tervola handle: use the value tervola_open returns');
end
id = h.id;
end
