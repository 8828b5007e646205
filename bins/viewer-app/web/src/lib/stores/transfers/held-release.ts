// Chunk bytes the core holds for the page stay there until a write or a send
// takes them, or the page lets them go. Every chunk the page will not write or
// send is let go here: the refs of one turn go to the core in one call, so a
// burst of dropped chunks costs one round trip, and a failure is only logged
// (the core drops what nobody takes on its own deadline).
import type { BridgeSource } from '$lib/ipc/bridge';
import type { ChunkBytes, ChunkEvent } from './chunk-bytes';

export class HeldRelease {
  #refs: number[] = [];
  readonly #bridge: BridgeSource;

  constructor(bridge: BridgeSource) {
    this.#bridge = bridge;
  }

  /** Lets go of `ref` with the others of this turn; refs taken or let go already are no fault. */
  ref(ref: number): void {
    if (this.#refs.length === 0) queueMicrotask(() => void this.#send());
    this.#refs.push(ref);
  }

  /** Lets go of what a chunk event held, whatever else is wrong with it. */
  event(p: Pick<ChunkEvent, 'bytes_ref'>): void {
    if (typeof p.bytes_ref === 'number') this.ref(p.bytes_ref);
  }

  /** Lets go of a chunk's bytes when the core holds them. */
  bytes(bytes: ChunkBytes): void {
    if ('ref' in bytes) this.ref(bytes.ref);
  }

  async #send(): Promise<void> {
    const refs = this.#refs;
    this.#refs = [];
    try {
      const bridge = await this.#bridge();
      await bridge?.invoke('fs.release_held', { refs });
    } catch (err) {
      console.warn(`letting go of ${refs.length} held chunks failed`, err);
    }
  }
}
