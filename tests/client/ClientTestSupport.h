#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "session/RdpControl.h"
#include "session/TMainForm.h"

class QWidget;

// Readable QString and QStringList values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '[' << texts.join(QStringLiteral(" | ")).toStdString() << ']';
}

namespace velmora::testing {

// Watches for modal windows while the code under test runs its nested loops. Message boxes are
// recorded (title and text) and closed with their button; any other modal window goes to the
// handler given for it, which may close it (or leave it for the next tick). A window that stays
// modal for ten seconds fails the test and is closed, so a fault never hangs the suite.
class ModalWatcher {
  public:
    struct Box {
        QString title;
        QString text;
    };
    using DialogHandler = std::function<void(QWidget* modal)>;

    explicit ModalWatcher(DialogHandler onDialog = {});
    ~ModalWatcher();

    const std::vector<Box>& Boxes() const { return boxes_; }
    QStringList Texts() const;
    // A hook run on each message box before it is closed (e.g. to look at files at that moment).
    void OnBox(std::function<void(const Box&)> hook) { onBox_ = std::move(hook); }

  private:
    void Tick();

    QTimer timer_;
    QWidget* lastModal_ = nullptr;
    int ticksOnSameModal_ = 0;
    DialogHandler onDialog_;
    std::function<void(const Box&)> onBox_;
    std::vector<Box> boxes_;
};

// Stands for the Remote Desktop control: records every operation in order and raises the
// events on request.
class RecordingRdpControl : public RdpControl {
  public:
    explicit RecordingRdpControl(QWidget* parent);

    QStringList calls;
    // The operation, named as recorded (e.g. "Connect", "RedirectPorts"), that raises an error
    // of the control after it has been recorded.
    QString failOn;

    QWidget* View() override { return view_; }
    void SetConnectingText(const QString& t) override { Record("ConnectingText", t); }
    void SetServer(const QString& t) override { Record("Server", t); }
    void SetUserName(const QString& t) override { Record("UserName", t); }
    void SetFullScreen(bool on) override { Record("FullScreen", on); }
    void SetCompress(int c) override { Record("Compress", c); }
    void SetClearTextPassword(const QString& t) override { Record("ClearTextPassword", t); }
    void SetRdpPort(int p) override { Record("RDPPort", p); }
    void SetRedirectPrinters(bool on) override { Record("RedirectPrinters", on); }
    void SetRedirectDrives(bool on) override { Record("RedirectDrives", on); }
    void SetRedirectPorts(bool on) override { Record("RedirectPorts", on); }
    void SetStartProgram(const QString& t) override { Record("StartProgram", t); }
    void SetWorkDir(const QString& t) override { Record("WorkDir", t); }
    void Connect() override;
    void Disconnect() override;

  private:
    void Record(const char* name, const QVariant& value);
    void FailIfAsked(const char* name) const;
    QWidget* view_;
};

// Makes the three windows with a recording control (the last one made is returned through
// Control()), and destroys them at the end of the test.
class ClientForms {
  public:
    ClientForms();
    ~ClientForms();
    RecordingRdpControl& Control() const { return *control_; }

  private:
    RecordingRdpControl* control_ = nullptr;
};

// The program folder of the test executable, cleared of the client's files.
std::filesystem::path CleanProgramFolder();

// Spins the event loop until done() holds or the time is up; true when done() held.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 5000);

}  // namespace velmora::testing
