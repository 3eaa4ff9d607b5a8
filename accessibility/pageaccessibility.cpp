#include "accessibility/pageaccessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <emscripten.h>
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <vector>

using emscripten::val;

namespace {

struct Mirror
{
    QPointer<QWidget> control;
    val element;
};

std::vector<Mirror> mirrors;
val liveRegion = val::undefined();

// Each mirrored control's element answers the page's events through the module that made it.
EM_JS(void, answerEvents, (const char *id, const char *type, int index), {
    const element = document.getElementById(UTF8ToString(id));
    if (UTF8ToString(type) === 'click')
        element.addEventListener('click', () => Module.kalmirodePress(index));
    else
        element.addEventListener('input', event => Module.kalmirodeTyped(index, event.target.value));
});

std::string utf8(const QString &text)
{
    return text.toStdString();
}

val document()
{
    return val::global("document");
}

val makeElement(const char *tag, val parent)
{
    val element = document().call<val>("createElement", std::string(tag));
    parent.call<void>("appendChild", element);
    return element;
}

QString accessibleText(QWidget *control, QAccessible::Text kind)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
    return iface ? iface->text(kind) : QString();
}

// Over its control, where a screen reader that explores by touch looks for it; invisible, and
// clicks go through it to the canvas.
void place(val element, QWidget *control)
{
    const QPoint at = control->mapTo(control->window(), QPoint(0, 0));
    val style = element["style"];
    style.set("left", std::to_string(at.x()) + "px");
    style.set("top", std::to_string(at.y()) + "px");
    style.set("width", std::to_string(control->width()) + "px");
    style.set("height", std::to_string(control->height()) + "px");
}

// Read by a screen reader, never focused by Tab: the keyboard belongs to the window itself.
void describe(val element, QWidget *control)
{
    element.set("tabIndex", -1);
    element.call<void>("setAttribute", std::string("aria-label"), utf8(accessibleText(control, QAccessible::Name)));
    const QString description = accessibleText(control, QAccessible::Description);
    if (description.isEmpty())
        element.call<void>("removeAttribute", std::string("aria-description"));
    else
        element.call<void>("setAttribute", std::string("aria-description"), utf8(description));
}

// Called from the page when a mirrored button is pressed, as a screen reader presses it.
void press(int index)
{
    if (index < 0 || index >= int(mirrors.size()) || !mirrors[index].control)
        return;
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(mirrors[index].control))
        if (QAccessibleActionInterface *actions = iface->actionInterface())
            actions->doAction(QAccessibleActionInterface::pressAction());
}

// Called from the page when text is typed into the mirrored help text.
void typed(int index, const std::string &text)
{
    if (index < 0 || index >= int(mirrors.size()))
        return;
    if (auto *field = qobject_cast<QPlainTextEdit *>(mirrors[index].control.data()))
        if (field->toPlainText() != QString::fromStdString(text))
            field->setPlainText(QString::fromStdString(text));
}

EMSCRIPTEN_BINDINGS(kalmirode_page)
{
    emscripten::function("kalmirodePress", &press);
    emscripten::function("kalmirodeTyped", &typed);
}

class TooltipWatcher : public QObject
{
public:
    TooltipWatcher(QWidget *control, val element) : QObject(control), control_(control), element_(element) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == control_ && event->type() == QEvent::ToolTipChange)
            describe(element_, control_);
        return false;
    }

private:
    QWidget *control_;
    val element_;
};

void mirrorButton(QWidget *control, val parent)
{
    val button = makeElement("button", parent);
    button.set("type", std::string("button"));
    button.set("textContent", utf8(accessibleText(control, QAccessible::Name)));
    describe(button, control);
    const int index = int(mirrors.size());
    const std::string id = "kalmirode-mirror-" + std::to_string(index);
    button.set("id", id);
    answerEvents(id.c_str(), "click", index);
    mirrors.push_back({control, button});
}

void mirrorTitle(QWidget *control, val parent)
{
    val title = makeElement("h1", parent);
    title.set("textContent", utf8(accessibleText(control, QAccessible::Name)));
    mirrors.push_back({control, title});
}

void mirrorText(QPlainTextEdit *control, val parent)
{
    val field = makeElement("textarea", parent);
    field.set("value", utf8(control->toPlainText()));
    field.set("readOnly", control->isReadOnly());
    describe(field, control);
    const int index = int(mirrors.size());
    if (!control->isReadOnly()) {
        const std::string id = "kalmirode-mirror-" + std::to_string(index);
        field.set("id", id);
        answerEvents(id.c_str(), "input", index);
        QObject::connect(control, &QPlainTextEdit::textChanged, control, [control, field]() mutable {
            const std::string text = utf8(control->toPlainText());
            if (field["value"].as<std::string>() != text)
                field.set("value", text);
        });
    }
    mirrors.push_back({control, field});
}

void mirrorList(QAbstractItemView *control, val parent)
{
    val list = makeElement("ul", parent);
    describe(list, control);
    QAbstractItemModel *model = control->model();
    const auto appendLines = [model, list](int first, int last) {
        for (int row = first; row <= last; ++row)
            makeElement("li", list).set("textContent", utf8(model->index(row, 0).data().toString()));
    };
    appendLines(0, model->rowCount() - 1);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, control,
                     [appendLines](const QModelIndex &, int first, int last) { appendLines(first, last); });
    // The list's description is its tooltip, the call depth, which a screen reader reads when it
    // asks: the mirror's changes with it.
    control->installEventFilter(new TooltipWatcher(control, list));
    mirrors.push_back({control, list});
}

// What Qt tells a screen reader as it happens: the announcements into the live region, a changed
// description (the list's tells the call depth) onto its mirror.
void heard(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::Announcement) {
        liveRegion.set("textContent", utf8(static_cast<QAccessibleAnnouncementEvent *>(event)->message()));
        return;
    }
    if (event->type() != QAccessible::DescriptionChanged && event->type() != QAccessible::NameChanged)
        return;
    for (const Mirror &mirror : mirrors)
        if (mirror.control && mirror.control == event->object())
            describe(mirror.element, mirror.control);
}

} // namespace

void mirrorIntoPage(QWidget *window)
{
    val screen = document().call<val>("getElementById", std::string("screen"));
    // Qt's own accessibility, in the shadow of the screen Qt draws on, offers only a button to switch
    // it on, which would be read beside the mirror.
    val shadow = screen["firstElementChild"]["shadowRoot"];
    if (!shadow.isNull() && !shadow.isUndefined())
        makeElement("style", shadow).set("textContent", std::string(".qt-window-a11y-container { display: none; }"));
    val page = makeElement("div", screen);
    page.call<void>("setAttribute", std::string("class"), std::string("kalmirode-mirror"));
    page.call<void>("setAttribute", std::string("role"), std::string("main"));
    page.call<void>("setAttribute", std::string("aria-label"), utf8(window->windowTitle()));
    liveRegion = makeElement("div", page);
    liveRegion.call<void>("setAttribute", std::string("role"), std::string("status"));

    for (QWidget *control : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
        if (!iface)
            continue;
        const std::size_t before = mirrors.size();
        if (auto *field = qobject_cast<QPlainTextEdit *>(control))
            mirrorText(field, page);
        else if (auto *list = qobject_cast<QAbstractItemView *>(control))
            mirrorList(list, page);
        else if (iface->role() == QAccessible::Button)
            mirrorButton(control, page);
        else if (iface->role() == QAccessible::StaticText)
            mirrorTitle(control, page);
        if (mirrors.size() > before)
            place(mirrors.back().element, control);
    }
    QAccessible::installUpdateHandler(heard);
    QAccessible::setActive(true);
}
