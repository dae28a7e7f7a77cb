/*
 * Implements the thread's notification shell on top of QSystemTrayIcon, with icons held in a map
 * keyed by (window, id). NotifyIcon adds, changes and removes entries, and Apply copies each
 * flagged field of the request into the held icon. When an icon is activated, MouseMessages turns
 * the activation into mouse messages, which are sent to the icon's window as its callback message
 * with the id as wParam. hostThere_ is set at construction, refreshed by CheckTrayHost and
 * reported by HostPresent.
 */
#include "platform/qt/trayshell.h"

#include <QBuffer>
#include <QAction>
#include <QByteArray>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

#include "platform/icons.h"
#include "platform/text.h"

namespace platform::qt {

namespace {

namespace pu = platform::ui;

// Reads the bytes in ICO format and adds each readable image as a pixmap. It stops at the first
// image it cannot jump to and skips null images, so unreadable bytes give an empty QIcon.
QIcon IconOf(pu::HICON handle) {
  const auto bytes = pu::IconBytes(handle);
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  QIcon icon;
  for (int i = 0; i < reader.imageCount(); ++i) {
    if (!reader.jumpToImage(i)) break;
    const QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

// Trailing blanks are trimmed before the UTF-8 conversion, so "Ready  " becomes "Ready".
QString TipOf(const std::string& tip) {
  const std::string_view t = platform::text::TrimRight(tip);
  return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

}  // namespace

TrayShell::TrayShell(std::function<bool()> trayAvailable)
    : available_(trayAvailable ? std::move(trayAvailable) : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      hostThere_(available_()),
      notice_(std::make_unique<QAction>()) {
  // The X platform tells when the tray's selection changes owner (a host
  // comes) or its window goes; the toolkit's own icons follow the same
  // notice. The signal is the platform plugin's, so it is reached by name,
  // through a slot that calls on at once (QAction::trigger).
  QObject::connect(notice_.get(), &QAction::triggered, this, [this] { CheckTrayHost(); });
  // QPlatformNativeInterface derives from QObject alone; its header is not
  // public, so the pointer is taken as what it is.
  if (auto* platform = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
      platform != nullptr && QGuiApplication::platformName() == QLatin1String("xcb"))
    QObject::connect(platform, SIGNAL(systemTrayWindowChanged(QScreen*)), notice_.get(), SLOT(trigger()));
  // Registration comes last, after the host state and the notice wiring are in place.
  pu::SetThreadNotifyShell(this);
}

TrayShell::~TrayShell() {
  // The shell is cleared only while it is still this object, so another shell registered on the
  // thread since then stays registered.
  if (pu::ThreadNotifyShell() == this) pu::SetThreadNotifyShell(nullptr);
}

// Only fields whose NIF flag is set change. A modify carrying only NIF_TIP keeps the picture and
// the callback.
void TrayShell::Apply(Held& h, const pu::NOTIFYICONDATA& data) {
  if ((data.uFlags & pu::NIF_ICON) != 0) h.icon->setIcon(IconOf(data.hIcon));
  if ((data.uFlags & pu::NIF_TIP) != 0) h.icon->setToolTip(TipOf(data.szTip));
  if ((data.uFlags & pu::NIF_MESSAGE) != 0) h.callback = data.uCallbackMessage;
}

bool TrayShell::NotifyIcon(uint32_t message, const pu::NOTIFYICONDATA& data) {
  const Key key{data.hWnd, data.uID};
  auto it = icons_.find(key);
  switch (message) {
    case pu::NIM_ADD: {
      // These checks run before icons_[key] inserts an entry, so a refused add leaves the map
      // unchanged.
      if (it != icons_.end() || !pu::IsWindow(data.hWnd) || !available_()) return false;
      Held& h = icons_[key];
      h.icon = std::make_unique<QSystemTrayIcon>();
      Apply(h, data);
      QObject::connect(h.icon.get(), &QSystemTrayIcon::activated, this,
                       [this, key](QSystemTrayIcon::ActivationReason reason) {
                         // The key is looked up again on each activation because the entry may
                         // have been deleted since. A callback of 0 sends nothing.
                         auto held = icons_.find(key);
                         if (held == icons_.end() || held->second.callback == 0) return;
                         const uint32_t callback = held->second.callback;
                         for (pu::LPARAM m : MouseMessages(reason)) pu::SendMessage(key.first, callback, key.second, m);
                       });
      h.icon->show();
      return true;
    }
    case pu::NIM_MODIFY:
      if (it == icons_.end()) return false;
      Apply(it->second, data);
      return true;
    case pu::NIM_DELETE:
      if (it == icons_.end()) return false;
      // Erasing the entry destroys its QSystemTrayIcon through the unique_ptr.
      it->second.icon->hide();
      icons_.erase(it);
      return true;
    case pu::NIM_SETVERSION:
      // NIM_SETVERSION succeeds only for a held icon and changes nothing.
      return it != icons_.end();
    default:
      return false;
  }
}

QSystemTrayIcon* TrayShell::Icon(pu::HWND window, uint32_t id) const {
  auto it = icons_.find({window, id});
  return it != icons_.end() ? it->second.icon.get() : nullptr;
}

std::vector<pu::LPARAM> TrayShell::MouseMessages(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return {pu::WM_LBUTTONDOWN, pu::WM_LBUTTONUP};
    case QSystemTrayIcon::DoubleClick:
      return {pu::WM_LBUTTONDBLCLK};
    case QSystemTrayIcon::Context:
      return {pu::WM_RBUTTONDOWN, pu::WM_RBUTTONUP};
    default:
      return {};
  }
}

void TrayShell::CheckTrayHost() {
  const bool there = available_();
  // Only a false-to-true change counts, but hostThere_ is updated on every call. A host that goes
  // and comes back therefore triggers a fresh broadcast.
  const bool appeared = there && !hostThere_;
  hostThere_ = there;
  if (!appeared) return;
  const pu::UINT message = pu::RegisterWindowMessage("TaskbarCreated");
  for (const pu::TopWindowInfo& w : pu::TopWindows()) pu::PostMessage(w.handle, message, 0, 0);
}

}  // namespace platform::qt
