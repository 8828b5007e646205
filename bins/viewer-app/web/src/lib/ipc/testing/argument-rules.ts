// Rules on command arguments that the contract's types cannot state, held by the
// fake core as the native dispatcher holds them: an upload chunk carries its bytes
// in exactly one form (a list, base64 text or a ref to bytes the core holds), its
// base64 is canonical standard base64, and a local write takes base64 text or a ref,
// never both.

const CANONICAL_BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/][AQgw]==|[A-Za-z0-9+/]{2}[AEIMQUYcgkosw048]=)?$/;

const given = (v: unknown): boolean => v !== undefined && v !== null;

/** What is wrong with the arguments beyond their types, or null. */
export function argumentRuleProblem(command: string, args: Record<string, unknown>): string | null {
  if (command === 'fs.write') {
    if (given(args.data_b64) === given(args.data_ref)) return 'args.data_b64: give exactly one of data_b64 and data_ref';
    return null;
  }
  if (command !== 'multi_file_upload_chunk') return null;
  const list = given(args.bytes);
  const text = given(args.bytes_b64);
  if (given(args.bytes_ref)) return list || text ? 'args.bytes_ref: give one of bytes, bytes_b64 and bytes_ref, not two' : null;
  if (list && text) return 'args.bytes: give either bytes or bytes_b64, not both';
  if (!list && !text) return 'args.bytes: missing required key bytes or bytes_b64';
  if (text && !CANONICAL_BASE64.test(args.bytes_b64 as string)) return 'args.bytes_b64: invalid base64';
  return null;
}
