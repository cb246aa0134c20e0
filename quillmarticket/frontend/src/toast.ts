// Our toast component: dark toasts stacked in a 320-pixel area at the bottom
// right, each with its type's colour, an icon, a close button and a progress
// bar that runs out when the toast removes itself.
import { el } from './dom';

export type ToastType = 'success' | 'error';

export interface Toast {
  title: string;
  description: string;
  type: ToastType;
}

export const TOAST_DURATION_MS = 3000;

const ICONS: Record<ToastType, string> = { success: '\u2713', error: '!' };

export class Toaster {
  private readonly area: HTMLDivElement;

  constructor(parent: HTMLElement) {
    this.area = el('div', 'qm-toasts', { role: 'status', 'aria-live': 'polite' });
    parent.append(this.area);
  }

  show({ title, description, type }: Toast): void {
    const close = el('button', 'qm-toast-close', { type: 'button', 'aria-label': 'Close' }, '\u00d7');
    const progress = el('div', 'qm-toast-progress');
    progress.style.animationDuration = `${TOAST_DURATION_MS}ms`;
    // The texts are shown as text: they come from the server's answer.
    const toast = el(
      'div',
      `qm-toast qm-toast-${type}`,
      {},
      el('span', 'qm-toast-icon', { 'aria-hidden': 'true' }, ICONS[type]),
      el('div', 'qm-toast-text', {}, el('div', 'qm-toast-title', {}, title), el('div', 'qm-toast-description', {}, description)),
      close,
      progress,
    );
    const timer = setTimeout(() => toast.remove(), TOAST_DURATION_MS);
    close.addEventListener('click', () => {
      clearTimeout(timer);
      toast.remove();
    });
    this.area.append(toast);
  }
}
