// Chunk bytes travel as base64 text from the core and back to it; the page
// never decodes them. Their length comes from the text's own arithmetic.

/** The number of bytes `text` encodes, or null when it is not padded base64. */
export function decodedLength(text: string): number | null {
  if (text.length % 4 !== 0) return null;
  if (text.length === 0) return 0;
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  return (text.length / 4) * 3 - padding;
}
