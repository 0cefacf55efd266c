#include "signin/TSelectAppForm.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>

#include "app/Forms.h"
#include "platform/Abort.h"
#include "platform/Application.h"
#include "platform/ButtonKeys.h"
#include "platform/FontSetup.h"
#include "platform/HandlerGuard.h"
#include "platform/Notices.h"
#include "signin/TLoginForm.h"

namespace velmora {
namespace {

QListWidget* HiddenList(QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setGeometry(264, 8, 209, 97);
    list->hide();
    return list;
}

}  // namespace

TSelectAppForm::TSelectAppForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("选择要运行的程序"));
    setFont(WindowFont());
    setFixedSize(264, 151);
    move(310, 304);

    AppNameListView = new QListWidget(this);
    AppNameListView->setGeometry(8, 8, 249, 105);
    AppNameListView->setViewMode(QListView::ListMode);
    AppNameListView->setFlow(QListView::TopToBottom);
    AppNameListView->setWrapping(true);
    AppNameListView->setSelectionMode(QAbstractItemView::SingleSelection);

    OKButton = new QPushButton(QStringLiteral("确定"), this);
    OKButton->setGeometry(56, 120, 65, 25);
    OKButton->setDefault(true);
    Button1 = new QPushButton(QStringLiteral("取消"), this);
    Button1->setGeometry(128, 120, 65, 25);
    Button1->setAutoDefault(false);

    AppFileNameListBox = HiddenList(this);
    AppWorkDirListBox = HiddenList(this);

    setTabOrder(OKButton, AppNameListView);
    setTabOrder(AppNameListView, Button1);

    connect(OKButton, &QPushButton::clicked, this,
            [this] { Guarded([this] { OKButtonClick(); }); });
    // A double-click anywhere in the list is OK, on an item or on the empty space below them;
    // the view's own item signal is left alone so that a double-click runs OK only once.
    AppNameListView->viewport()->installEventFilter(this);
    connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
}

void TSelectAppForm::ClearEntries() {
    AppNameListView->clear();
    AppFileNameListBox->clear();
    AppWorkDirListBox->clear();
}

void TSelectAppForm::AddEntry(const std::string& name, const std::string& fileName,
                              const std::string& workDir) {
    AppNameListView->addItem(QString::fromStdString(name));
    AppFileNameListBox->addItem(QString::fromStdString(fileName));
    AppWorkDirListBox->addItem(QString::fromStdString(workDir));
}

void TSelectAppForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Guarded([this] { FormShow(); });
}

void TSelectAppForm::FormShow() {
    if (AppNameListView->count() == 0) return;
    // The first entry is marked selected, not made current: no focus mark is drawn on it, and
    // the view, once told what is current, no longer picks a current entry when it gets the
    // focus.
    AppNameListView->setCurrentIndex(QModelIndex());
    AppNameListView->setFocus();
    AppNameListView->clearSelection();
    AppNameListView->item(0)->setSelected(true);
}

void TSelectAppForm::OKButtonClick() {
    const QList<QListWidgetItem*> selected = AppNameListView->selectedItems();
    if (selected.isEmpty()) {
        ShowNotice(QStringLiteral("请选择要运行的程序"));
        Abort();
    }
    const int i = AppNameListView->row(selected.first());
    LoginForm->SelAppName = AppNameListView->item(i)->text().toStdString();
    LoginForm->SelAppFileName = AppFileNameListBox->item(i)->text().toStdString();
    LoginForm->SelAppWorkDir = AppWorkDirListBox->item(i)->text().toStdString();
    if (LoginForm->SelAppFileName.empty() && LoginForm->SelAppWorkDir.empty())
        EmptyAppChosen = true;
    accept();
}

void TSelectAppForm::Button1Click() {
    // The dialog stays open; its loop ends when the end of the program is taken.
    LoginForm->SocketConnection1.SetConnected(false);
    Application::Instance().Terminate();
}

void TSelectAppForm::keyPressEvent(QKeyEvent* event) {
    // Button1 has no cancel role: Esc does nothing here.
    if (!HandleButtonKeys(this, event, OKButton, nullptr)) QDialog::keyPressEvent(event);
}

bool TSelectAppForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == AppNameListView->viewport() && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Guarded([this] { OKButtonClick(); });
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace velmora
