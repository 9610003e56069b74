function tervola_close(h)
%TERVOLA_CLOSE  Closes an amplifier opened by TERVOLA_OPEN.
%   TERVOLA_CLOSE(H) stops a stream that still runs on H, ends its reads
%   and closes the amplifier. Using H afterwards is the error tervola:closed;
%   anything that is not a handle is tervola:invalidHandle.
%
%   See also TERVOLA_OPEN.
tervola_mex('close', tervola_handle_id(h));
end
