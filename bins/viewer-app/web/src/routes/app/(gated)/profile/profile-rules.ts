/** The largest avatar image the profile accepts (256 KB). */
export const AVATAR_MAX_BYTES = 262_144;

const SOLE_OWNER = 'SOLE_OWNER:';

/**
 * The organisations that block an account deletion, from a refusal of the
 * form "SOLE_OWNER:" + JSON; null for any other message. Unreadable JSON
 * gives an empty list.
 */
export function readSoleOwnerList(message: string): string[] | null {
  if (!message.startsWith(SOLE_OWNER)) return null;
  try {
    const parsed = JSON.parse(message.slice(SOLE_OWNER.length)) as { sole_owner_of?: unknown };
    const list = parsed?.sole_owner_of;
    return Array.isArray(list) ? list.map(String) : [];
  } catch {
    return [];
  }
}
