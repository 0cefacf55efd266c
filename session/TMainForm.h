#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "session/RdpControl.h"

namespace velmora {

// Makes the Remote Desktop control for the session window; raises when it cannot.
using RdpControlFactory = std::function<std::unique_ptr<RdpControl>(QWidget* parent)>;

// The session window: borderless, shown modally by the launch for the whole remote session,
// with the Remote Desktop control filling it.
class TMainForm : public QDialog {
    Q_OBJECT
  public:
    TMainForm(const RdpControlFactory& makeControl, QWidget* parent = nullptr);
    ~TMainForm() override;

    RdpControl* rdp() const { return rdp_.get(); }

    void rdpLoginComplete();
    void rdpDisconnected(int discReason);
    void FormKeyPress();

    // Ends a connection that the launch could not finish setting up, without its events: nothing
    // of the session (client.ini, the logout time) is written for it.
    void DropConnection();

    // The primary screen changed size or its panel changed: the window is placed by the launch's
    // rule again, staying in view when it was.
    void FollowScreen();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void WatchPrimaryScreen();

    std::unique_ptr<RdpControl> rdp_;
    QMetaObject::Connection screenSize_, screenPanel_;
};

}  // namespace velmora
