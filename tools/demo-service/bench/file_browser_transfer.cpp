/*
 * Drives the page with generated scripts while watching the receiving folder, and joins both views
 * into one set of figures. The order is fixed: pick, send, poll the disk, wait for the page to go
 * idle, check the strip. Each script runs separately, so the gap meter and the collected alerts
 * sit on window for later ones. The disk tells when the last byte has arrived, the page when the
 * transfer is over. A script without an answer ends the run with an error.
 */
#include "file_browser_transfer.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrova::demo::bench {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Steady = std::chrono::steady_clock;

// Same epoch and unit as Date.now() in the page, so seconds() may subtract one from the other.
long wall_ms() {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A partial may be renamed between listing and query; the error_code overload then yields 0 where
// the other would throw.
std::uintmax_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// The files in `folder` named after `name` (the file itself, or a partial the receiver
// writes first, whatever its suffix), with their sizes.
std::vector<std::pair<fs::path, std::uintmax_t>> named_after(const fs::path& folder, const std::string& name) {
  std::vector<std::pair<fs::path, std::uintmax_t>> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    // For clip.bin this takes clip.bin.part but also clip.bin2, so the folder must hold no
    // unrelated file with that beginning.
    if (e.path().filename().string().starts_with(name)) out.emplace_back(e.path(), size_or_zero(e.path()));
  }
  return out;
}

// The file browser's two panes and the one the file is sent from, for the scripts below.
std::string panes_script(const TransferPlan& plan) {
  // dump() makes quoted, escaped script literals of both texts. The raw part is appended after
  // formatting, so its braces need no doubling.
  return fmt::format("const folder = {}, name = {}, upload = {};", json(plan.local_folder.string()).dump(),
                     json(plan.name).dump(), plan.direction == Direction::Upload) +
         R"(
    const panes = () => {
      const found = document.querySelectorAll('[data-testid="file-browser"] [data-testid="file-pane"]');
      return found.length === 2 && [...found];
    };
    const entry = (pane, n) => q(`[data-testid="pane-entry"][data-name="${n}"]`, pane);
    const transfersLink = () => q('a[href="/app/transfers"]');
    const underWay = () => q('[data-testid="badge"], [data-testid="badge-dot"]', transfersLink());
  )";
}

// Opens the file browser on the session, shows the local folder and selects the file.
std::string pick_script(const TransferPlan& plan) {
  // Refuses to start under an existing badge, because the end is later recognised by the badge
  // being gone. After Enter the spinner is checked too, since the path field holds the new text
  // before the listing is loaded.
  return panes_script(plan) + R"(
    if (!transfersLink()) throw new Error('no Transfers link beside the session page');
    if (underWay()) throw new Error('a transfer is already under way');
    button('Files', toolbar()).click();
    const [local, host] = await until('the file browser', panes, 20000);
    const path = (pane) => q('input[aria-label="Path"]', pane);
    const loaded = (pane) => path(pane).value !== '' && !q('.animate-spin', pane);
    await until('the host folder', () => loaded(host), 20000);
    await until('the local home folder', () => loaded(local), 20000);
    if (path(local).value !== folder) {
      fill(path(local), folder);
      path(local).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      await until('the local folder', () => path(local).value === folder && loaded(local), 20000);
    }
    const from = upload ? local : host;
    (await until('the file to send', () => entry(from, name), 20000)).click();
    await until('Send enabled', () => button('Send', from)?.disabled === false, 10000);)";
}

// Starts the gap meter, presses Send and closes the dialog. A failed start raises an
// alert; kept for the report instead of a dialog that would hold the page.
std::string send_script(const TransferPlan& plan) {
  // The meter starts before the click so that a stall caused by Send counts. It keeps the largest
  // distance between two runs of step: runs at 0, 5 and 47 ms give 42. The tick itself is
  // included, so even an idle page shows about 4 ms, not 0.
  return panes_script(plan) + fmt::format("const tick = {};", TransferFigures::kTickMs) + R"(
    window.__benchAlerts = [];
    window.alert = (message) => window.__benchAlerts.push(String(message));
    window.__benchGap = (() => {
      let last = performance.now(), longest = 0, on = true;
      const step = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (on) setTimeout(step, tick);
      };
      setTimeout(step, tick);
      return { stop: () => ((on = false), longest) };
    })();
    const [local, host] = panes();
    button('Send', upload ? local : host).click();
    q('[data-testid="file-browser"] button[aria-label="Close"]').click();
    await until('the file browser closed', () => !q('[data-testid="file-browser"]'), 20000);)";
}

// Once the bytes are all there: waits for the page to count no transfer under way.
std::string end_script(const TransferPlan& plan) {
  return panes_script(plan) + fmt::format("const limit = {};", plan.idle_limit.count() * 1000) + R"(
    const end = Date.now() + limit;
    while (underWay()) {
      if (window.__benchAlerts.length > 0) throw new Error(window.__benchAlerts.join(' | '));
      if (Date.now() > end) throw new Error('a transfer still under way ' + limit + ' ms after the last byte');
      await sleep(1);
    }
    return { done: Date.now(), gap: window.__benchGap.stop() };)";
}

// The transfer's row in the file browser's strip says it completed.
std::string check_script(const TransferPlan& plan) {
  // A missing badge does not tell success from failure, so the row with the file's name decides.
  // The dialog is closed before throwing, leaving the session page in view either way.
  return panes_script(plan) + R"(
    button('Files', toolbar()).click();
    await until('the file browser', panes, 20000);
    const row = await until('the transfer in the strip', () => [...document.querySelectorAll('[data-testid="strip-row"]')]
      .find((r) => r.querySelector('span[title]')?.title === name), 20000);
    const completed = !!q('[aria-label="completed"]', row);
    const text = row.innerText.replace(/\s+/g, ' ');
    q('[data-testid="file-browser"] button[aria-label="Close"]').click();
    await until('the file browser closed', () => !q('[data-testid="file-browser"]'), 20000);
    if (!completed) throw new Error('the strip shows ' + text);)";
}

// What the page shows of a transfer that stopped: its alerts and the file browser's strip.
std::string page_view(DemoBenchWindow& window, const TransferPlan& plan) {
  const auto seen = window.page(panes_script(plan) + R"(
    const alerts = (window.__benchAlerts ?? []).join(' | ');
    // The toolbar's button carries the count of transfers under way beside its name.
    if (!q('[data-testid="file-browser"]'))
      [...(toolbar() ?? document).querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Files'))?.click();
    await until('the transfer strip', () => q('[data-testid="transfer-strip"]'), 10000).catch(() => null);
    const text = (q('[data-testid="transfer-strip"]') ?? document.body).innerText.replace(/\s+/g, ' ').slice(0, 800);
    return (alerts ? 'alerts: ' + alerts + '; ' : '') + text;)",
                                std::chrono::seconds(20));
  return seen && seen->is_string() ? "; the page shows " + seen->get<std::string>() : std::string();
}

}  // namespace

// The receiving folder must start without a file of this name: a leftover of full size would end
// the wait at once.
Result<TransferFigures> transfer_through_file_browser(DemoBenchWindow& window, const TransferPlan& plan) {
  const bool down = plan.direction == Direction::Download;
  const auto what = fmt::format("{} {}", down ? "download" : "upload", plan.name);
  if (!window.page(pick_script(plan))) return Error("picking the file in the file browser").context(what);

  TransferFigures figures;
  // Taken after picking, so that opening the dialog and loading the folders is not charged to the
  // transfer.
  const auto before = window.processes();
  const auto from = Steady::now();
  figures.sent_ms = wall_ms();
  if (!window.page(send_script(plan))) return Error("pressing Send").context(what);

  // The receiving side's file, watched until it alone is there, whole, under its own name.
  const fs::path folder = down ? plan.local_folder : plan.host_folder;
  const fs::path arrived = folder / plan.name;
  std::uintmax_t last_size = 0;
  auto last_change = Steady::now();
  for (;;) {
    const auto files = named_after(folder, plan.name);
    // A partial beside the file means the receiver is not done, and a file written in place has
    // its name before its full size, hence all three conditions.
    if (files.size() == 1 && files.front().first == arrived && files.front().second == plan.bytes) break;
    // A spin and not a sleep, so that the window's loop goes on between looks at the disk.
    window.spin(std::chrono::milliseconds(10));
    std::uintmax_t size = 0;
    for (const auto& f : files) size = std::max(size, f.second);
    // Any change restarts the idle timer, even a drop while a partial is renamed. With a 60 s
    // limit, a size unchanged since second 100 fails after second 160.
    if (size != last_size) {
      last_size = size;
      last_change = Steady::now();
    } else if (Steady::now() - last_change > plan.idle_limit) {
      return Error(fmt::format("no progress for {} s at {} of {} bytes{}", plan.idle_limit.count(), size, plan.bytes,
                               page_view(window, plan)))
          .context(what);
    }
  }
  // Ten seconds beyond the script's own limit, so that its more precise exception comes first.
  const auto ended = window.page(end_script(plan), plan.idle_limit + std::chrono::seconds(10));
  if (!ended) return Error("waiting for the page to finish the transfer").context(what);
  // Read before the strip check, so that reopening the file browser stays out of the CPU figures.
  figures.cpu = share_between(before, window.processes(), Steady::now() - from);
  figures.done_ms = (*ended)["done"].get<long>();
  figures.longest_gap_ms = (*ended)["gap"].get<double>();
  if (!window.page(check_script(plan))) return Error("the transfer did not complete").context(what);
  return figures;
}

}  // namespace kestrova::demo::bench
