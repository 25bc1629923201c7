/*
 * Wraps the system's accessible object for a window's client area so that screen readers see one
 * more child, the drawn console, after the real controls. Each IAccessible call first asks
 * isConsole whether the child id is the console's (the control count plus one) and answers that id
 * from the callbacks and DrawnArea given at construction. Any other id goes to the wrapped object.
 * Where that object fails for a control, control() finds the child window by its place in the
 * z-order, and roleOf and textOf supply a role, name or value. The wrapper holds one reference to
 * the wrapped object and deletes itself when its own count reaches zero.
 */
#include "consoleaccessible.h"

#include <utility>

namespace win32 {

namespace {

/// A control's role from its window class.
LONG roleOf(HWND control)
{
    // Class names are compared without regard to case, so the "BUTTON" and "EDIT" that Form1Window
    // creates match "Button" and "Edit".
    wchar_t className[32] = L"";
    GetClassNameW(control, className, 32);
    if (lstrcmpiW(className, L"Button") == 0) {
        // Only the two checkbox styles report as check buttons; every other button style,
        // BS_PUSHBUTTON among them, reports as a push button.
        const LONG_PTR kind = GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
        return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX ? ROLE_SYSTEM_CHECKBUTTON : ROLE_SYSTEM_PUSHBUTTON;
    }
    if (lstrcmpiW(className, L"Edit") == 0)
        return ROLE_SYSTEM_TEXT;
    if (lstrcmpiW(className, L"ComboBox") == 0)
        return ROLE_SYSTEM_COMBOBOX;
    // Any other class, Static among them, is read as static text.
    return ROLE_SYSTEM_STATICTEXT;
}

/// A control's text, its mnemonic marks ('&') taken out.
std::wstring textOf(HWND control)
{
    const int length = GetWindowTextLengthW(control);
    // The extra character leaves room for the terminator that GetWindowTextW writes. The string is
    // then cut to the count it reports, which can be shorter than length if the text changed
    // between the two calls.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
    std::wstring plain;
    // An '&' is dropped and the character after it kept, so "&Save" gives "Save" and "a&&b" gives
    // "a&b"; a lone '&' at the end stays.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

// Copies text into a new BSTR by its length, so embedded nulls survive. A null out pointer gives
// E_INVALIDARG and a failed allocation gives E_OUTOFMEMORY.
HRESULT giveText(const std::wstring &text, BSTR *out)
{
    if (!out)
        return E_INVALIDARG;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace

// Takes over the caller's reference to standard, which the destructor releases. pageText and
// consoleScreenRect are called on each query, so the answers follow the current page and window
// position.
ClientAccessible::ClientAccessible(IAccessible *standard, std::function<std::wstring()> pageText,
                                   std::function<RECT()> consoleScreenRect, DrawnArea area)
    : m_standard(standard)
    , m_pageText(std::move(pageText))
    , m_consoleRect(std::move(consoleScreenRect))
    , m_area(std::move(area))
{
}

ClientAccessible::~ClientAccessible()
{
    // Gives back the reference taken over in the constructor.
    m_standard->Release();
}

LONG ClientAccessible::consoleId() const
{
    // Counted anew on each call. With five controls the console is child 6; if the wrapped object
    // cannot count, controls stays 0 and the console takes id 1.
    long controls = 0;
    m_standard->get_accChildCount(&controls);
    return controls + 1;
}

bool ClientAccessible::isConsole(const VARIANT &child) const
{
    return child.vt == VT_I4 && child.lVal == consoleId();
}

HWND ClientAccessible::control(const VARIANT &child) const
{
    // CHILDID_SELF and ids that are not integers name no control.
    if (child.vt != VT_I4 || child.lVal <= CHILDID_SELF)
        return nullptr;
    HWND window = nullptr;
    if (FAILED(WindowFromAccessibleObject(m_standard, &window)) || !window)
        return nullptr;
    // Child id n is the n-th child window in z-order: id 3 starts at the first child and steps
    // twice with GW_HWNDNEXT, and an id past the last child yields nullptr.
    HWND control = GetWindow(window, GW_CHILD);
    for (LONG id = 1; control && id < child.lVal; ++id)
        control = GetWindow(control, GW_HWNDNEXT);
    return control;
}

HRESULT ClientAccessible::QueryInterface(REFIID iid, void **object)
{
    if (!object)
        return E_POINTER;
    // IAccessible derives from IDispatch and IUnknown, so one pointer answers all three; the
    // AddRef is the reference the caller now owns.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
        *object = static_cast<IAccessible *>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ClientAccessible::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_references));
}

ULONG ClientAccessible::Release()
{
    // The count starts at 1 for the creator. left is read before the delete, so nothing of this
    // object is touched afterwards.
    const LONG left = InterlockedDecrement(&m_references);
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

HRESULT ClientAccessible::GetTypeInfoCount(UINT *count)
{
    if (!count)
        return E_INVALIDARG;
    *count = 0;
    return S_OK;
}

HRESULT ClientAccessible::GetTypeInfo(UINT, LCID, ITypeInfo **)
{
    return E_NOTIMPL;
}

HRESULT ClientAccessible::GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *)
{
    return E_NOTIMPL;
}

HRESULT ClientAccessible::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *,
                                 UINT *)
{
    return E_NOTIMPL;
}

HRESULT ClientAccessible::get_accParent(IDispatch **parent)
{
    return m_standard->get_accParent(parent);
}

HRESULT ClientAccessible::get_accChildCount(long *count)
{
    const HRESULT result = m_standard->get_accChildCount(count);
    if (SUCCEEDED(result))
        ++*count;
    return result;
}

HRESULT ClientAccessible::get_accChild(VARIANT child, IDispatch **object)
{
    if (isConsole(child)) {
        // A simple element: its parent answers for it.
        *object = nullptr;
        return S_FALSE;
    }
    return m_standard->get_accChild(child, object);
}

HRESULT ClientAccessible::get_accName(VARIANT child, BSTR *name)
{
    if (isConsole(child))
        return giveText(m_area.name, name);
    const HRESULT result = m_standard->get_accName(child, name);
    // Where Windows' object cannot name a control (wine's), its text does;
    // a box has no name of its own, and takes the label just before it, as
    // Windows' object names it.
    if (FAILED(result)) {
        if (const HWND found = control(child)) {
            const LONG role = roleOf(found);
            // Edit and combo boxes take the text of an immediately preceding Static window as
            // their name. In Form1Window the z-order is the creation order, so that window is the
            // control created just before. Without such a window, S_FALSE with a null name says
            // the box has no name.
            if (role == ROLE_SYSTEM_TEXT || role == ROLE_SYSTEM_COMBOBOX) {
                wchar_t className[16] = L"";
                const HWND before = GetWindow(found, GW_HWNDPREV);
                if (before && GetClassNameW(before, className, 16) && lstrcmpiW(className, L"Static") == 0)
                    return giveText(textOf(before), name);
                *name = nullptr;
                return S_FALSE;
            }
            // Buttons and labels are named by their own text, with mnemonic marks removed.
            return giveText(textOf(found), name);
        }
    }
    return result;
}

HRESULT ClientAccessible::get_accValue(VARIANT child, BSTR *value)
{
    if (isConsole(child))
        return giveText(m_pageText(), value);
    const HRESULT result = m_standard->get_accValue(child, value);
    if (FAILED(result)) {
        // Only edit boxes get a fallback value, their text; other controls keep the wrapped
        // object's failure.
        if (const HWND found = control(child); found && roleOf(found) == ROLE_SYSTEM_TEXT)
            return giveText(textOf(found), value);
    }
    return result;
}

HRESULT ClientAccessible::get_accDescription(VARIANT child, BSTR *description)
{
    if (isConsole(child))
        return giveText(m_area.describe ? m_area.describe() : m_area.description, description);
    return m_standard->get_accDescription(child, description);
}

HRESULT ClientAccessible::get_accRole(VARIANT child, VARIANT *role)
{
    if (isConsole(child)) {
        // The console is always read-only static text, whatever the wrapped object would report.
        role->vt = VT_I4;
        role->lVal = ROLE_SYSTEM_STATICTEXT;
        return S_OK;
    }
    const HRESULT result = m_standard->get_accRole(child, role);
    if (FAILED(result)) {
        // When the wrapped object cannot give a role, one is taken from the control's window
        // class.
        if (const HWND found = control(child)) {
            role->vt = VT_I4;
            role->lVal = roleOf(found);
            return S_OK;
        }
    }
    return result;
}

HRESULT ClientAccessible::get_accState(VARIANT child, VARIANT *state)
{
    if (isConsole(child)) {
        state->vt = VT_I4;
        state->lVal = STATE_SYSTEM_READONLY;
        return S_OK;
    }
    return m_standard->get_accState(child, state);
}

HRESULT ClientAccessible::get_accHelp(VARIANT child, BSTR *help)
{
    if (isConsole(child)) {
        *help = nullptr;
        // Help, help topic, shortcut and default action have nothing for the console; S_FALSE says
        // there is no value.
        return S_FALSE;
    }
    return m_standard->get_accHelp(child, help);
}

HRESULT ClientAccessible::get_accHelpTopic(BSTR *file, VARIANT child, long *topic)
{
    if (isConsole(child))
        return S_FALSE;
    return m_standard->get_accHelpTopic(file, child, topic);
}

HRESULT ClientAccessible::get_accKeyboardShortcut(VARIANT child, BSTR *shortcut)
{
    if (isConsole(child)) {
        *shortcut = nullptr;
        return S_FALSE;
    }
    return m_standard->get_accKeyboardShortcut(child, shortcut);
}

HRESULT ClientAccessible::get_accFocus(VARIANT *child)
{
    return m_standard->get_accFocus(child);
}

HRESULT ClientAccessible::get_accSelection(VARIANT *children)
{
    return m_standard->get_accSelection(children);
}

HRESULT ClientAccessible::get_accDefaultAction(VARIANT child, BSTR *action)
{
    if (isConsole(child)) {
        *action = nullptr;
        return S_FALSE;
    }
    return m_standard->get_accDefaultAction(child, action);
}

HRESULT ClientAccessible::accSelect(long flags, VARIANT child)
{
    if (isConsole(child))
        return S_FALSE;
    return m_standard->accSelect(flags, child);
}

HRESULT ClientAccessible::accLocation(long *left, long *top, long *width, long *height,
                                      VARIANT child)
{
    if (isConsole(child)) {
        // The callback gives screen coordinates; a rectangle {10, 20, 110, 220} becomes left 10,
        // top 20, width 100, height 200.
        const RECT area = m_consoleRect();
        *left = area.left;
        *top = area.top;
        *width = area.right - area.left;
        *height = area.bottom - area.top;
        return S_OK;
    }
    return m_standard->accLocation(left, top, width, height, child);
}

HRESULT ClientAccessible::accNavigate(long direction, VARIANT start, VARIANT *end)
{
    if (isConsole(start)) {
        // The console is a leaf with no siblings reached through it; VT_EMPTY with S_FALSE says no
        // element lies that way.
        end->vt = VT_EMPTY;
        return S_FALSE;
    }
    return m_standard->accNavigate(direction, start, end);
}

HRESULT ClientAccessible::accHitTest(long left, long top, VARIANT *child)
{
    const HRESULT result = m_standard->accHitTest(left, top, child);
    // The bare client area, where the console is drawn, is the console.
    const RECT area = m_consoleRect();
    const POINT point{left, top};
    // Only a hit that the wrapped object gives to the client area itself is moved to the console.
    // A hit on a control keeps the control's id, and a point outside the console rectangle stays
    // CHILDID_SELF.
    if (result == S_OK && child->vt == VT_I4 && child->lVal == CHILDID_SELF
        && PtInRect(&area, point))
        child->lVal = consoleId();
    return result;
}

HRESULT ClientAccessible::accDoDefaultAction(VARIANT child)
{
    // DISP_E_MEMBERNOTFOUND is the IAccessible answer for an element that has no default action.
    if (isConsole(child))
        return DISP_E_MEMBERNOTFOUND;
    return m_standard->accDoDefaultAction(child);
}

HRESULT ClientAccessible::put_accName(VARIANT child, BSTR name)
{
    // The console's name and value cannot be set; requests for controls pass through.
    return isConsole(child) ? E_NOTIMPL : m_standard->put_accName(child, name);
}

HRESULT ClientAccessible::put_accValue(VARIANT child, BSTR value)
{
    return isConsole(child) ? E_NOTIMPL : m_standard->put_accValue(child, value);
}

} // namespace win32
