// Events sent to every window of the program, the sender included.
import { emit as bridgeEmit } from './bridge';

console.log('Loading module: broadcast.ts');

/** Broadcast to every window, the sender included. */
export function broadcast(event: string, payload: unknown): Promise<void> {
  return bridgeEmit(event, payload);
}
