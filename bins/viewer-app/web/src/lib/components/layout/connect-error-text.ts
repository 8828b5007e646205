/**
 * The failure text of a connection as the dialog shows it: without a leading
 * HTTP status prefix ("502 Bad Gateway: ") and without "relay error:".
 */
export function cleanConnectError(message: string): string {
  return message
    .replace(/^\s*\d{3}\s+[A-Za-z ]+:\s*/, '')
    .replace(/^\s*relay error:\s*/i, '')
    .trim();
}
