#include "ui/tfwunsch.h"

#include "machine/eventloop.h"
#include "machine/ticks.h"
#include "ui/arialfont.h"
#include "ui/fittingtext.h"

#if defined(Q_OS_WASM)
#include "accessibility/pageaccessibility.h"
#endif

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QResource>
#include <QShortcut>
#include <QShowEvent>

namespace {

// A screen reader announces the window as a window, not as an anonymous pane.
QAccessibleInterface *accessibleWindow(const QString &className, QObject *object)
{
    if (className == QLatin1String(Tfwunsch::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

// An icon from the square images compiled into the program (resources/): nothing to look up in
// an icon theme, no image format to detect, nothing to decode. The bytes are already in the
// format Qt keeps pixmaps in, so the pixmaps share them instead of copying.
QIcon embeddedIcon(const QString &name, std::initializer_list<int> sizes)
{
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the images are stored as premultiplied BGRA bytes");
    QIcon icon;
    for (const int size : sizes) {
        const QResource image(QStringLiteral(":/images/%1-%2.bgra").arg(name).arg(size));
        icon.addPixmap(QPixmap::fromImage(QImage(image.data(), size, size, QImage::Format_ARGB32_Premultiplied)));
    }
    return icon;
}

} // namespace

Tfwunsch::Tfwunsch(QWidget *parent)
    : Tfwunsch(systemTicks(), StackGuard::forThisThread(mainThreadStackBytes), parent)
{
}

Tfwunsch::Tfwunsch(Ticks &ticks, const StackGuard &stack, QWidget *parent)
    : QWidget(parent), ticks_(ticks), runs_(stack), announcer_(new Announcer(this, ticks))
{
    [[maybe_unused]] static const bool accessibleWindowInstalled = [] {
        QAccessible::installFactory(accessibleWindow);
        return true;
    }();
    ui.setupUi(this);
    move(385, 138);
    setArial(ui.Label1, 21);
    for (QWidget *button : {ui.bwunsch1, ui.bwunsch2, ui.BitBtn1})
        setArial(button, 19);
    ui.Label1->adjustSize(); // the title sizes itself to its caption
    ui.BitBtn1->setIcon(embeddedIcon(QStringLiteral("close"), {16, 24, 32}));
    setWindowIcon(embeddedIcon(QStringLiteral("kalmirode"), {16, 32, 48, 64, 128, 256}));

    ui.lbwunsch->setModel(&runs_.lines());
    showCallDepth();
    connect(&runs_, &WishRuns::news, announcer_, &Announcer::say);
    connect(&runs_, &WishRuns::lineAppended, this, &Tfwunsch::tellProgress);
    connect(&runs_, &WishRuns::runEnded, this, &Tfwunsch::showCallDepth);

    connect(ui.bwunsch1, &QPushButton::clicked, this, &Tfwunsch::bwunsch1Click);
    connect(ui.bwunsch2, &QPushButton::clicked, this, &Tfwunsch::bwunsch2Click);
    connect(ui.BitBtn1, &QPushButton::clicked, this, &QWidget::close);
    // In the list, T ("Tiefe") tells a screen reader the call depth, which it is not told of at
    // every line.
    auto *depth = new QShortcut(QKeySequence(Qt::Key_T), ui.lbwunsch, nullptr, nullptr, Qt::WidgetShortcut);
    connect(depth, &QShortcut::activated, this, [this] { announcer_->say(ui.lbwunsch->toolTip()); });
}

// The tale and the help text in the desktop's font, whole, measured where they are shown: once
// the fields have their size, and again when the desktop changes its font.
void Tfwunsch::fitTexts()
{
    for (QPlainTextEdit *field : {ui.Memo1, ui.Memo2})
        fitTextToField(field, font());
}

void Tfwunsch::showEvent(QShowEvent *event)
{
    if (!event->spontaneous())
        fitTexts();
    QWidget::showEvent(event);
#if defined(Q_OS_WASM)
    [[maybe_unused]] static const bool mirrored = (mirrorIntoPage(this), true);
#endif
}

void Tfwunsch::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange && isVisible())
        fitTexts();
}

void Tfwunsch::closeEvent(QCloseEvent *event)
{
    // The application ends once control is back in its main loop: at once at rest, once a running
    // bounded wish has finished, never during the endless wish. The window stays until then, and
    // a pupil who cannot see it stay is told so.
    event->ignore();
    EventLoop::quitWhenIdle();
    runs_.closeRequested();
}

void Tfwunsch::appendLine(WishLine line, qint32 number)
{
    runs_.append(line, number);
}

void Tfwunsch::tellProgress()
{
    showCallDepth();
    if (announcer_->progressDue())
        announcer_->sayProgress(runs_.record().runProgress());
}

// A teaching aid that keeps the layout: the list's tooltip, and what a screen reader reads as
// its description, tell how many wish calls are active and how much of the stack is in use.
// Only the tooltip: a screen reader reads it as the list's description whenever it asks, and is
// not told of each change, which it would read out at every line.
void Tfwunsch::showCallDepth()
{
    ui.lbwunsch->setToolTip(runs_.record().callDepth(runs_.stack().used(), runs_.stack().size()));
}
