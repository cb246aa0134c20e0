// The "New Ticket" view: e-mail, subject and a rich-text description, handed
// to createTicket as JSON; every outcome ends in a toast.
import Quill from 'quill';
import { backend, call } from './bridge';
import { el } from './dom';
import { semanticDescription } from './description';
import { createFormFrame, type FormFrame } from './form_frame';
import { EMAIL_PATTERN, formValuesText, isFailure, messageValue, newTicketForm, type TicketForm } from './ticket_form';
import type { Toaster } from './toast';

const TOOLBAR = [
  [{ header: 1 }, { header: 2 }, 'blockquote', 'link'],
  ['bold', 'italic', 'underline'],
  [{ list: 'ordered' }, { list: 'bullet' }],
  [{ align: [] }],
  ['clean'],
];

const SCRIPT_ERROR = 'Script Error';

export class TicketView {
  readonly frame: FormFrame;
  private readonly form: TicketForm = newTicketForm();
  private readonly email: HTMLInputElement;
  private readonly subject: HTMLInputElement;
  private readonly submitButton: HTMLButtonElement;
  private readonly loaderButton: HTMLButtonElement;
  private readonly editor: Quill;
  // Whether the editor has changed since it was last emptied, that is whether
  // the description's value mirrors the editor.
  private editorTouched = false;

  constructor(parent: HTMLElement, private readonly toaster: Toaster) {
    this.frame = createFormFrame(this.form.name, true);
    const { element } = this.frame;
    parent.append(element);

    this.email = this.addInput('email', 'Enter email...');
    this.email.pattern = EMAIL_PATTERN;
    this.email.inputMode = 'email';
    this.email.autocomplete = 'email';
    this.email.addEventListener('blur', () => {
      this.email.value = this.email.value.toLowerCase();
      this.field('email').value = this.email.value;
    });
    this.subject = this.addInput('subject', 'Enter subject...');
    this.editor = this.addEditor();

    this.submitButton = el('button', 'qm-button', { type: 'submit' }, 'Submit');
    this.loaderButton = el(
      'button',
      'qm-button qm-loader',
      { type: 'button', disabled: '', 'aria-label': 'Submitting' },
      el('span', 'qm-bar'),
      el('span', 'qm-bar'),
      el('span', 'qm-bar'),
    );
    this.renderButtons();

    // The browser runs its own checks first and fires submit only when they
    // pass; its own navigation is never wanted.
    element.addEventListener('submit', (event) => {
      event.preventDefault();
      void this.submit();
    });

    call(() => backend().startType.GetLabel()).then(
      (label) => {
        this.form.name = label;
        this.frame.heading.textContent = label;
      },
      () => {}, // the initial heading stays
    );
  }

  private field(name: 'email' | 'subject' | 'description') {
    return this.form.fields.find((field) => field.name === name)!;
  }

  private addInput(name: 'email' | 'subject', placeholder: string): HTMLInputElement {
    const input = el('input', 'qm-input', { type: 'text', name, placeholder, required: '' });
    input.addEventListener('input', () => {
      this.field(name).value = input.value;
    });
    this.frame.addBlock(name, input);
    return input;
  }

  private addEditor(): Quill {
    const container = el('div', 'qm-editor');
    this.frame.addBlock('description', container);
    const editor = new Quill(container, {
      theme: 'snow',
      placeholder: 'Enter description...',
      modules: { toolbar: TOOLBAR },
    });
    editor.on('text-change', () => {
      this.editorTouched = true;
      this.field('description').value = this.description(editor);
    });
    return editor;
  }

  private description(editor: Quill): string {
    return semanticDescription(editor.getSemanticHTML());
  }

  private renderButtons(): void {
    this.frame.buttonGroup!.replaceChildren(this.form.sumbitLoading ? this.loaderButton : this.submitButton);
  }

  private setLoading(loading: boolean): void {
    this.form.sumbitLoading = loading;
    this.renderButtons();
  }

  private async submit(): Promise<void> {
    // One ticket at a time: a second Enter while the first is outstanding
    // would otherwise send the same ticket twice.
    if (this.form.sumbitLoading) return;
    this.setLoading(true);
    try {
      const text = await call(() => backend().createTicket!(formValuesText(this.form.fields)));
      this.settle(text);
    } catch {
      this.toaster.show({ title: 'Error', description: SCRIPT_ERROR, type: 'error' });
      this.setLoading(false);
      // A failure part-way through settle() can leave the description's value
      // emptied while the editor still shows text; what the user sees is what
      // the next submission must send.
      this.field('description').value = this.editorTouched ? this.description(this.editor) : '';
    }
  }

  // The steps run in this order on purpose: a failure part-way leaves the
  // earlier ones done (see submit()).
  private settle(text: string): void {
    const answer: unknown = JSON.parse(text);
    this.setLoading(false);
    if (isFailure(answer)) {
      this.toaster.show({ title: 'Error', description: messageValue(answer), type: 'error' });
      return;
    }
    for (const field of this.form.fields) field.value = '';
    this.email.value = '';
    this.subject.value = '';
    this.toaster.show({ title: 'Success', description: messageValue(answer), type: 'success' });
    // Silent, so emptying the editor does not write its empty markup back
    // into the description's value.
    this.editor.setContents([], 'silent');
    this.editorTouched = false;
  }
}
