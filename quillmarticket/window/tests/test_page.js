// The page of the window test: it calls every binding the way the real page
// does and reports what it saw through the test-only testHook binding.
(async function () {
  const b = window.backend;
  const r = {};
  try {
    r.keys = Object.keys(b).sort();
    r.startTypeKeys = Object.keys(b.startType).sort();
    r.thenable = "then" in b || "then" in b.startType || "then" in b.testHook;
    r.returnsPromise = b.startType.GetLabel() instanceof Promise;
    r.startType = await b.startType.StartType();
    r.label = await b.startType.GetLabel();
    r.message = await b.startType.GetMessage();
    r.close = String(await b.startType.CloseWindow());
    if (b.createTicket) r.ticket = await b.createTicket(JSON.stringify({ email: "a%40b.c" }, null, 2));
    r.converted = await b.testHook.Convert(41, 1.25, 'say "hi" \u2013 \u00fcn\u00ef \ud83d\ude00');
    try {
      await b.testHook.Convert(1, 2);
      r.countError = "resolved";
    } catch (e) {
      r.countError = e;
    }
    try {
      await b.testHook.Convert("41", 1, "s");
      r.typeError = "resolved";
    } catch (e) {
      r.typeError = e;
    }
    // Each Meet call waits for the other: only calls served side by side
    // both resolve with true.
    r.met = await Promise.all([b.testHook.Meet(), b.testHook.Meet()]);
    r.size = [window.innerWidth, window.innerHeight];
    r.background = getComputedStyle(document.body).backgroundColor;
  } catch (e) {
    r.failure = String(e);
  }
  b.testHook.Report(JSON.stringify(r));
})();
