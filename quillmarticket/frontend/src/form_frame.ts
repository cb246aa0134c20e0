// The frame both views are built on: a header row with the form's name (and,
// in the ticket view, a button group) above a body of field blocks.
import { el } from './dom';

// The editor's toolbar is reached by keyboard after the page's own fields:
// its buttons get tab indexes from here on, in document order.
export const TOOLBAR_FIRST_TAB_INDEX = 200;
// The label of the toolbar's first drop-down comes last of all.
export const PICKER_TAB_INDEX = 9999;
// The editor builds its toolbar asynchronously to the frame, so the indexes
// are handed out once it has surely settled.
export const TAB_INDEX_DELAY_MS = 500;

export interface FormFrame {
  element: HTMLFormElement;
  heading: HTMLHeadingElement;
  // Present only in frames created with buttons.
  buttonGroup: HTMLDivElement | null;
  body: HTMLDivElement;
  addBlock(kind: string, ...children: Node[]): HTMLDivElement;
}

export function createFormFrame(name: string, withButtons: boolean): FormFrame {
  const heading = el('h2', 'qm-heading', {}, name);
  const buttonGroup = withButtons ? el('div', 'qm-buttons') : null;
  const header = el('div', 'qm-header', {}, heading);
  if (buttonGroup) header.append(buttonGroup);
  const body = el('div', 'qm-body');
  const element = el('form', 'qm-form', {}, header, body);

  setTimeout(() => numberToolbar(element), TAB_INDEX_DELAY_MS);

  return {
    element,
    heading,
    buttonGroup,
    body,
    addBlock(kind, ...children) {
      const block = el('div', `qm-field qm-field-${kind}`, {}, ...children);
      body.append(block);
      return block;
    },
  };
}

function numberToolbar(frame: HTMLElement): void {
  frame.querySelectorAll<HTMLElement>('.ql-toolbar button').forEach((button, i) => {
    button.tabIndex = TOOLBAR_FIRST_TAB_INDEX + i;
  });
  const pickerLabel = frame.querySelector<HTMLElement>('.ql-toolbar .ql-picker-label');
  if (pickerLabel) pickerLabel.tabIndex = PICKER_TAB_INDEX;
}
