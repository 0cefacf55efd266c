#pragma once

#include <QDialog>
#include <string>

class QListWidget;
class QPushButton;

namespace velmora {

// The application-selection dialog: the catalogue as three aligned lists (captions shown,
// program files and working directories hidden); the choice goes back to the login window.
class TSelectAppForm : public QDialog {
    Q_OBJECT
  public:
    explicit TSelectAppForm(QWidget* parent = nullptr);

    QListWidget* AppNameListView;
    QListWidget* AppFileNameListBox;
    QListWidget* AppWorkDirListBox;
    QPushButton* OKButton;
    QPushButton* Button1;

    // Set when the chosen entry has neither a program file nor a working directory.
    bool EmptyAppChosen = false;

    void ClearEntries();
    void AddEntry(const std::string& name, const std::string& fileName, const std::string& workDir);

    void FormShow();
    void OKButtonClick();
    void Button1Click();

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace velmora
