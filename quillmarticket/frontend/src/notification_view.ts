// The notification view: the heading and the agent's message as rendered
// markup in a read-only area. It sends nothing.
import { backend, call } from './bridge';
import { el } from './dom';
import { createFormFrame, type FormFrame } from './form_frame';
import { renderMarkup } from './markup';

export class NotificationView {
  readonly frame: FormFrame;

  constructor(parent: HTMLElement) {
    this.frame = createFormFrame('About', false);
    parent.append(this.frame.element);
    // A button inside a message would submit the frame's form: the view
    // sends nothing, so a submission does nothing.
    this.frame.element.addEventListener('submit', (event) => event.preventDefault());

    call(() => backend().startType.GetLabel()).then(
      (label) => {
        this.frame.heading.textContent = label;
      },
      () => {}, // the initial heading stays
    );

    const area = el('div', 'qm-message');
    this.frame.addBlock('message', area);
    call(() => backend().startType.GetMessage()).then(
      (html) => renderMarkup(area, html),
      () => {}, // the area stays empty
    );
  }
}
