// The shell's message boxes: a plain message, a choice of buttons, OK or
// Cancel, and a confirmation that leads with what cannot be undone.
import { message } from './bridge';

console.log('Loading module: dialogs.ts');

export type MessageKind = 'info' | 'warning' | 'error';

export async function showMessage(text: string, title?: string, kind?: MessageKind): Promise<void> {
  await message(text, { title, kind });
}

/**
 * A message with buttons; answers the chosen button's text, or null when the
 * message was closed (Escape) or the `cancel` button chosen.
 *
 * `safe`: the other answers remove, mark, overwrite or write something, so
 * Return takes `cancel`, the answer that changes nothing, as Escape does.
 * Without it Return takes the first button. `tag` names the box for
 * `dismissMessage`.
 */
export async function askButtons(
  text: string,
  opts: { title?: string; kind?: MessageKind; buttons: string[]; cancel?: string; safe?: boolean; tag?: string },
): Promise<string | null> {
  const buttons = opts.cancel ? [...opts.buttons, opts.cancel] : opts.buttons;
  const defaultButton = opts.safe && opts.cancel ? opts.cancel : undefined;
  const res = await message(text, { title: opts.title, kind: opts.kind, buttons, defaultButton, tag: opts.tag });
  return typeof res === 'string' && res !== opts.cancel ? res : null;
}

/** OK or Cancel; `safe` as for `askButtons`: Return then cancels. */
export async function confirmDialog(
  message: string,
  opts: { title?: string; kind?: MessageKind; okLabel?: string; cancelLabel?: string; safe?: boolean },
): Promise<boolean> {
  const ok = opts.okLabel ?? 'OK';
  const answer = await askButtons(message, {
    title: opts.title,
    kind: opts.kind,
    buttons: [ok],
    cancel: opts.cancelLabel ?? 'Cancel',
    safe: opts.safe,
  });
  return answer === ok;
}

export interface WarningRequest {
  permanent?: [string, string][];
  details?: string[];
  title?: string;
  permanentTitle?: string;
  okLabel?: string;
  permanentOkLabel?: string;
}

export function warningDialogContent(req: WarningRequest): {
  message: string;
  kind: MessageKind;
  title?: string;
  okLabel?: string;
} {
  const permanent = req.permanent ?? [];
  const parts = [
    ...permanent.map(([h, t]) => `⚠️ ${h.toUpperCase()}\n${t}`),
    ...(req.details ?? []),
  ];
  const message = parts.join('\n\n');
  if (permanent.length > 0) {
    return {
      message,
      kind: 'warning',
      title: req.permanentTitle ?? req.title,
      okLabel: req.permanentOkLabel ?? req.okLabel,
    };
  }
  return { message, kind: 'info', title: req.title, okLabel: req.okLabel };
}

export async function confirmWithWarnings(req: WarningRequest): Promise<boolean> {
  const c = warningDialogContent(req);
  // What it confirms removes records, deletes files or writes the catalogue.
  return confirmDialog(c.message, { title: c.title, kind: c.kind, okLabel: c.okLabel, cancelLabel: 'Cancel', safe: true });
}
