// The data behind the ticket view and what travels to and from createTicket.

export interface Field {
  name: 'email' | 'subject' | 'description';
  value: string;
}

export interface TicketForm {
  name: string;
  sumbitLoading: boolean;
  fields: [Field, Field, Field];
}

// A whole-value match, as input patterns are. The hyphens are escaped so the
// pattern also compiles under the stricter syntax browsers now use for the
// attribute; unescaped, it is rejected as invalid and silently not enforced.
export const EMAIL_PATTERN = '[a-z0-9._%+\\-]+@[a-z0-9.\\-]+.[a-z]{2,}$';

export function newTicketForm(): TicketForm {
  return {
    name: 'New Ticket',
    sumbitLoading: false,
    fields: [
      { name: 'email', value: '' },
      { name: 'subject', value: '' },
      { name: 'description', value: '' },
    ],
  };
}

// The form as createTicket expects it: one key per field in form order, each
// value URI-encoded, indented by two blanks. encodeURI throws on text that is
// not valid Unicode (a lone surrogate); the caller treats that as a failed
// submission.
export function formValuesText(fields: readonly Field[]): string {
  const values: Record<string, string> = {};
  for (const field of fields) values[field.name] = encodeURI(field.value);
  return JSON.stringify(values, null, 2);
}

// The answer's "message" "value", which every toast of an answer shows. An
// answer without one cannot be shown and counts as unreadable.
export function messageValue(answer: unknown): string {
  const value = (answer as { message: { value?: unknown } }).message.value;
  if (value === undefined || value === null) throw new Error('answer without a message value');
  return String(value);
}

// Failure is statusCode 500, compared loosely: the text "500" counts too.
export function isFailure(answer: unknown): boolean {
  // eslint-disable-next-line eqeqeq
  return (answer as { statusCode?: unknown }).statusCode == 500;
}
