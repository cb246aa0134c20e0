// The page's entry: builds the root view into the document's body at once.
import 'quill/dist/quill.snow.css';
import './page.css';
import { backend, call } from './bridge';
import { el } from './dom';
import { NotificationView } from './notification_view';
import { TicketView } from './ticket_view';
import { Toaster } from './toast';

function mountRoot(body: HTMLElement): void {
  const root = el('div', 'qm-root');
  body.append(root);
  // The notification view shows until the program says this is a ticket
  // window; the switch happens at most once.
  new NotificationView(root);
  call(() => backend().startType.StartType()).then(
    (startType) => {
      if (startType !== 'ticket') return;
      root.replaceChildren();
      new TicketView(root, new Toaster(body));
    },
    (reason) => console.log('Error ', reason),
  );
}

mountRoot(document.body);
