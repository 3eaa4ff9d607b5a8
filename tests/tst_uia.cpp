// The window as a screen reader on Windows reads it: through UI Automation, whose core asks the
// window for its root provider with WM_GETOBJECT and walks Qt's providers from there. Wine's
// client half of UI Automation cannot do that walk (a navigation deadlocks in its provider
// thread), so this test is the client, inside the program's own process, on Windows' own
// platform code: it asks for the root provider as the core does and reads every control's name,
// control type, rectangle and enabled state, their order, the list's live call depth, and each
// line with where it comes from; and it hears the events that tell a screen reader which line
// the pupil moved to.
#include "tests/faketicks.h"
#include "accessibility/announcementevent.h"
#include "ui/tfwunsch.h"
#include "appendlist/appendlistview.h"

#include <QAccessible>
#include <QRegularExpression>
#include <QTest>

#include <windows.h>
#include <ole2.h>
#include <uiautomationclient.h> // the property ids
#include <uiautomationcore.h>

#include <algorithm>
#include <cstring>

namespace {

// The object id of a window's UI Automation root, and the control type and event ids, which the
// MinGW-w64 headers that C++ can include lack in Debian 12 (Debian 13's define the ids).
constexpr LPARAM UiaRootObjectId = -25;
#ifndef UIA_ButtonControlTypeId
enum ControlType : long {
    UIA_ButtonControlTypeId = 50000,
    UIA_EditControlTypeId = 50004,
    UIA_ListItemControlTypeId = 50007,
    UIA_ListControlTypeId = 50008,
    UIA_TextControlTypeId = 50020,
    UIA_WindowControlTypeId = 50032,
};
enum AutomationEvent : EVENTID {
    UIA_AutomationFocusChangedEventId = 20005,
    UIA_SelectionItem_ElementSelectedEventId = 20012,
};
#endif

// The test takes the place of a few functions of the UI Automation core: the first bytes of the
// function jump to the test's own.
bool redirect(const char *name, const void *replacement)
{
    HMODULE core = LoadLibraryW(L"uiautomationcore.dll");
    void *function = core ? reinterpret_cast<void *>(GetProcAddress(core, name)) : nullptr;
    if (!function)
        return false;
    // mov rax, replacement; jmp rax
    unsigned char jump[12] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
    const auto target = reinterpret_cast<std::uintptr_t>(replacement);
    std::memcpy(jump + 2, &target, sizeof target);
    DWORD protection = 0;
    if (!VirtualProtect(function, sizeof jump, PAGE_EXECUTE_READWRITE, &protection))
        return false;
    std::memcpy(function, jump, sizeof jump);
    VirtualProtect(function, sizeof jump, protection, &protection);
    FlushInstructionCache(GetCurrentProcess(), function, sizeof jump);
    return true;
}

// A window answers WM_GETOBJECT by handing its root provider to UiaReturnRawElementProvider, which
// turns it into a reference only the UI Automation core can use. The test holds the provider itself.
IRawElementProviderSimple *handedOver = nullptr;

LRESULT WINAPI takeProvider(HWND, WPARAM, LPARAM, IRawElementProviderSimple *provider)
{
    if (provider) {
        provider->AddRef();
        handedOver = provider;
    }
    return 0;
}

// Qt raises events only while a client listens, as a screen reader does.
BOOL WINAPI aClientListens()
{
    return TRUE;
}

// One element as a screen reader gets it.
struct Element
{
    int depth = 0;
    long controlType = 0;
    QString name;
    QRect rectangle;
    bool enabled = false;
    QString fullDescription;
    QString accessKey;
};

QString text(IRawElementProviderSimple *provider, PROPERTYID property)
{
    VARIANT value;
    VariantInit(&value);
    QString result;
    if (SUCCEEDED(provider->GetPropertyValue(property, &value)) && value.vt == VT_BSTR)
        result = QString::fromWCharArray(value.bstrVal, int(SysStringLen(value.bstrVal)));
    VariantClear(&value);
    return result;
}

long number(IRawElementProviderSimple *provider, PROPERTYID property)
{
    VARIANT value;
    VariantInit(&value);
    long result = -1;
    if (SUCCEEDED(provider->GetPropertyValue(property, &value)))
        result = value.vt == VT_I4 ? value.lVal : value.vt == VT_BOOL ? (value.boolVal ? 1 : 0) : -1;
    VariantClear(&value);
    return result;
}

// An event Qt raised, with the element it was raised for as a screen reader then reads it.
struct RaisedEvent
{
    EVENTID id;
    long controlType;
    QString name;
    QString fullDescription;
};

QList<RaisedEvent> raised;

HRESULT WINAPI hearEvent(IRawElementProviderSimple *provider, EVENTID id)
{
    raised << RaisedEvent{id, number(provider, UIA_ControlTypePropertyId), text(provider, UIA_NamePropertyId),
                          text(provider, UIA_FullDescriptionPropertyId)};
    return S_OK;
}

#if KALMIRODE_ANNOUNCEMENT_EVENT
// What the program announced by itself, as notification events, which Narrator and NVDA read out.
QStringList notified;

HRESULT WINAPI hearNotification(IRawElementProviderSimple *, int /*kind*/, int /*processing*/, BSTR text, BSTR)
{
    notified << QString::fromWCharArray(text, int(SysStringLen(text)));
    return S_OK;
}
#endif

template <typename Interface>
Interface *as(IUnknown *object)
{
    Interface *result = nullptr;
    if (object)
        object->QueryInterface(__uuidof(Interface), reinterpret_cast<void **>(&result));
    return result;
}

// The element and its descendants, depth first, at most `lines` items of a list.
void walk(IRawElementProviderFragment *fragment, int depth, int lines, QList<Element> &elements)
{
    IRawElementProviderSimple *simple = as<IRawElementProviderSimple>(fragment);
    if (!simple)
        return;
    UiaRect bounds{};
    fragment->get_BoundingRectangle(&bounds);
    const Element element{depth,
                          number(simple, UIA_ControlTypePropertyId),
                          text(simple, UIA_NamePropertyId),
                          QRect(qRound(bounds.left), qRound(bounds.top), qRound(bounds.width), qRound(bounds.height)),
                          number(simple, UIA_IsEnabledPropertyId) == 1,
                          text(simple, UIA_FullDescriptionPropertyId),
                          text(simple, UIA_AccessKeyPropertyId)};
    simple->Release();
    elements << element;

    IRawElementProviderFragment *child = nullptr;
    fragment->Navigate(NavigateDirection_FirstChild, &child);
    for (int children = 0; child; ++children) {
        if (element.controlType == UIA_ListControlTypeId && children == lines) {
            child->Release();
            break;
        }
        walk(child, depth + 1, lines, elements);
        IRawElementProviderFragment *next = nullptr;
        child->Navigate(NavigateDirection_NextSibling, &next);
        child->Release();
        child = next;
    }
}

} // namespace

class UiaTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(redirect("UiaReturnRawElementProvider", reinterpret_cast<const void *>(&takeProvider)));
        QVERIFY(redirect("UiaClientsAreListening", reinterpret_cast<const void *>(&aClientListens)));
        QVERIFY(redirect("UiaRaiseAutomationEvent", reinterpret_cast<const void *>(&hearEvent)));
#if KALMIRODE_ANNOUNCEMENT_EVENT
        QVERIFY(redirect("UiaRaiseNotificationEvent", reinterpret_cast<const void *>(&hearNotification)));
#endif
    }

    void init()
    {
        window = std::make_unique<Tfwunsch>(clock, StackGuard::forThisThread(mainThreadStackBytes));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() { window.reset(); }

    void windowAndControls()
    {
        const QList<Element> elements = read(0);
        QVERIFY2(!elements.isEmpty(), "no answer through UI Automation");
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        // Qt 6.8 hands the main window's control type over as VT_INT where UI Automation wants
        // VT_I4: Qt's own fault. The value must still be the window's, and both checks say so as
        // soon as a Qt without the fault is used.
        {
            IRawElementProviderSimple *root = rootProvider();
            QVERIFY(root);
            VARIANT type;
            VariantInit(&type);
            root->GetPropertyValue(UIA_ControlTypePropertyId, &type);
            root->Release();
            QCOMPARE(type.vt, VARTYPE(VT_INT));
            QCOMPARE(type.intVal, int(UIA_WindowControlTypeId));
        }
        QEXPECT_FAIL("", "Qt 6.8 gives the window's control type as VT_INT", Continue);
#endif
        QCOMPARE(elements.first().controlType, long(UIA_WindowControlTypeId));
        QCOMPARE(elements.first().name, QStringLiteral("Kalmirode"));

        struct Expected
        {
            QWidget *widget;
            long controlType;
            QString name;
        };
        const QList<Expected> expected{
            {window->ui.Label1, UIA_TextControlTypeId, "Die Kalmirode - Beispiele für rekursive Prozeduren"},
            {window->ui.Memo1, UIA_EditControlTypeId, "Märchen von der Wunschfee"},
            {window->ui.bwunsch1, UIA_ButtonControlTypeId, "Wunsch 1"},
            {window->ui.bwunsch2, UIA_ButtonControlTypeId, "Wunsch 2"},
            {window->ui.lbwunsch, UIA_ListControlTypeId, "Ausgabe der Wünsche"},
            {window->ui.Memo2, UIA_EditControlTypeId, "Hilfe bei Problemen"},
            {window->ui.BitBtn1, UIA_ButtonControlTypeId, "Close (Schließen)"},
        };
        QList<Element> controls;
        for (const Element &element : elements)
            if (element.depth == 1)
                controls << element;
        QCOMPARE(controls.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const Element &control = controls[i];
            QCOMPARE(control.name, expected[i].name);
            QCOMPARE(control.controlType, expected[i].controlType);
            QVERIFY2(control.enabled, qPrintable(control.name));
            const QWidget *widget = expected[i].widget;
            const qreal scale = widget->devicePixelRatio();
            const QRect global(widget->mapToGlobal(QPoint(0, 0)) * scale, widget->size() * scale);
            QCOMPARE(control.rectangle, global);
            if (i > 0) // the title is a plain label
                QVERIFY2(!control.fullDescription.isEmpty(), qPrintable(control.name));
        }
        QCOMPARE(controls[4].fullDescription, window->ui.lbwunsch->toolTip());
        QVERIFY(controls[4].fullDescription.startsWith("Noch keine Zeilen. Aktive Aufrufe: Wunsch1 0, Wunsch2 0"));
        QCOMPARE(controls[6].accessKey, QStringLiteral("Alt+C"));
    }

    // After a bounded run the list holds its lines, each with the call that wrote it.
    void linesAndWhereTheyComeFrom()
    {
        window->ui.bwunsch2->click();
        const QList<Element> elements = read(14);
        const auto list = std::find_if(elements.cbegin(), elements.cend(), [](const Element &element) {
            return element.controlType == UIA_ListControlTypeId;
        });
        QVERIFY(list != elements.cend());
        QList<Element> lines;
        for (auto item = list + 1; item != elements.cend() && item->depth > list->depth; ++item)
            if (item->depth == list->depth + 1)
                lines << *item;
        QCOMPARE(lines.size(), 14);
        QCOMPARE(lines[0].name, QStringLiteral("Mein Wunsch ist, dass ..."));
        QCOMPARE(lines[13].name, QStringLiteral("(30) der Wunsch in Erfüllung geht, dass ..."));
        QCOMPARE(lines[13].fullDescription,
                 QStringLiteral("Geschrieben von Wunsch2(Alter = 30), Ebene 13\n"
                                "Lauf 1, gestartet durch einen Klick\n"
                                "Der Aufruf ist beendet: er ist zurückgekehrt."));
    }

    // Lines appended after a screen reader has read every line leave what it read as it was:
    // each line it read is the same object, in its place, with its text, and the new ones are
    // read as well. (That appending costs the lines read no work is tested on Linux, where the
    // same list reads to the desktop's accessibility bus.)
    void linesReadStayAsTheyWere()
    {
        window->ui.bwunsch2->click();
        const QList<Element> read = this->read(74);
        QVERIFY(QAccessible::isActive());
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(window->ui.lbwunsch);
        QList<QAccessible::Id> ids;
        for (int row = 0; row < 74; ++row)
            ids << QAccessible::uniqueId(list->child(row));
        window->ui.bwunsch2->click();

        QCOMPARE(list->childCount(), 148);
        for (int row = 0; row < 74; ++row)
            QCOMPARE(QAccessible::uniqueId(list->child(row)), ids[row]);
        for (const int row : {0, 73, 74, 147})
            QCOMPARE(list->child(row)->text(QAccessible::Name), window->ui.lbwunsch->model()->index(row, 0).data());
        QCOMPARE(read.size(), this->read(74).size());
    }

#if KALMIRODE_ANNOUNCEMENT_EVENT
    // A run, a run nested in its pause, and a close that waits are told as notifications.
    void runsAndClosesAreNotified()
    {
        // News is told from the window in front only.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        read(0); // a screen reader has asked for the window: Qt's UI Automation is on
        notified.clear();
        connect(window->ui.lbwunsch->model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first) {
            if (first == 13) {
                window->ui.bwunsch2->click();
                window->close();
            }
        });
        window->ui.bwunsch2->click();
        const QStringList news = notified.filter(QRegularExpression(QStringLiteral("beginnt|beendet|endet")));
        QCOMPARE(news, QStringList({
            "Lauf 1 beginnt.",
            "Lauf 2 beginnt in einer Pause von Lauf 1, bei Wunsch2(Alter = 30).",
            "Lauf 2 ist beendet: 73 Aufrufe sind zurückgekehrt. Lauf 1 geht weiter bei Wunsch2(Alter = 30).",
            "Das Programm endet, sobald Lauf 1 beendet ist.",
            "Lauf 1 ist beendet: 73 Aufrufe sind zurückgekehrt.",
        }));
    }
#endif

    void movingThroughTheLinesIsHeard_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("clickOn"); // a line clicked after the keys, or -1
        QTest::addColumn<int>("row");     // the line reached
        QTest::newRow("Down") << QList<int>{Qt::Key_Down} << -1 << 1;
        QTest::newRow("Down, Down, Up") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << -1 << 1;
        QTest::newRow("End") << QList<int>{Qt::Key_End} << -1 << 73;
        QTest::newRow("End, then Home") << QList<int>{Qt::Key_End, Qt::Key_Home} << -1 << 0;
        QTest::newRow("PageDown, PageUp, Down")
            << QList<int>{Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Down} << -1 << 1;
        QTest::newRow("a click on a line") << QList<int>{} << 5 << 5;
    }

    // Each move of the current line raises the focus change for the line it reached, which
    // Narrator and NVDA read out with its name and description, and the selection of that line.
    void movingThroughTheLinesIsHeard()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, clickOn);
        QFETCH(int, row);
        window->ui.bwunsch2->click();
        read(0); // a screen reader has asked for the window: Qt's UI Automation is on
        AppendListView *list = window->ui.lbwunsch;
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        raised.clear();
        for (const int key : keys)
            QTest::keyClick(list, Qt::Key(key));
        if (clickOn >= 0)
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(clickOn, 0)).center());
        QCOMPARE(list->currentIndex().row(), row);

        QList<RaisedEvent> focus;
        QList<RaisedEvent> selected;
        for (const RaisedEvent &event : raised)
            (event.id == UIA_AutomationFocusChangedEventId ? focus : selected) << event;
        QVERIFY2(!focus.isEmpty(), "no focus change raised");
        QCOMPARE(focus.size(), qMax<qsizetype>(keys.size(), 1));
        const QModelIndex line = list->model()->index(row, 0);
        QCOMPARE(focus.last().controlType, long(UIA_ListItemControlTypeId));
        QCOMPARE(focus.last().name, line.data().toString());
        QCOMPARE(focus.last().fullDescription, line.data(Qt::AccessibleDescriptionRole).toString());
        QVERIFY(focus.last().fullDescription.startsWith("Geschrieben von "));
        QVERIFY2(!selected.isEmpty(), "no selection raised");
        QCOMPARE(selected.last().id, EVENTID(UIA_SelectionItem_ElementSelectedEventId));
        QCOMPARE(selected.last().name, line.data().toString());
    }

private:
    // What the UI Automation core reads of the window: it asks for the root provider, as for
    // every client, and walks it.
    // The window's root provider, as the UI Automation core asks for it; the caller releases it.
    IRawElementProviderSimple *rootProvider()
    {
        handedOver = nullptr;
        SendMessageW(HWND(window->winId()), WM_GETOBJECT, 0, UiaRootObjectId);
        return handedOver;
    }

    QList<Element> read(int lines)
    {
        IRawElementProviderSimple *provider = rootProvider();
        QList<Element> elements;
        if (IRawElementProviderFragment *root = as<IRawElementProviderFragment>(provider)) {
            walk(root, 0, lines, elements);
            root->Release();
        }
        if (provider)
            provider->Release();
        return elements;
    }

    FakeTicks clock;
    std::unique_ptr<Tfwunsch> window;
};

QTEST_MAIN(UiaTest)
#include "tst_uia.moc"
