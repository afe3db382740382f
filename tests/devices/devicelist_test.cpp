// The device lists filled through the virtual backend's enumerations: what DeviceEnumCallback makes
// of each reported device, what ClearDeviceList frees, and what a selection yields at Start.
#include <QComboBox>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devices/devicelist.h"
#include "platform/audio/virtual/virtualaudio.h"
#include "tests/afx/afxtest.h"
#include "tests/support/allocation_hook.h"

namespace {

using ferrotone::audio::VirtualAudio;
using ferrotone::audio::VirtualDevice;
namespace hook = ferrotone::testing;

GUID MakeGuid(std::uint8_t n) {
    GUID g{};
    g.Data1 = 0xD0C00000u + n;
    g.Data3 = 0x4000;
    g.Data4[0] = 0x80;
    g.Data4[7] = n;
    return g;
}

bool SameBytes(const GUID* copy, const GUID& reported) {
    return std::memcmp(copy, &reported, sizeof reported) == 0;
}

// The main template's two lists, bound as the main window binds them, and left for the test to
// fill.
class CListsDlg : public CDialog {
public:
    CListsDlg() : CDialog(IDD_MAIN_DIALOG) {}
    CComboBox m_cmbInput;
    CComboBox m_cmbOutput;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        DDX_Control(pDX, IDC_INPUT_DEVICE, m_cmbInput);
        DDX_Control(pDX, IDC_OUTPUT_DEVICE, m_cmbOutput);
    }
};

struct Entry {
    std::u16string text;
    const GUID* id;
};

std::vector<Entry> Entries(const CComboBox& list) {
    std::vector<Entry> entries;
    for (int i = 0; i < list.GetCount(); ++i) {
        CString text;
        list.GetLBText(i, text);
        entries.push_back({text, reinterpret_cast<const GUID*>(list.GetItemData(i))});
    }
    return entries;
}

// The entries stand for exactly these devices, in this order, each named device with a copy of
// its identifier of its own and the others with none.
void ExpectEntriesFor(const CComboBox& list, const std::vector<VirtualDevice>& devices) {
    const std::vector<Entry> entries = Entries(list);
    ASSERT_EQ(entries.size(), devices.size());
    std::set<const GUID*> copies;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(entries[i].text, devices[i].description);
        if (!devices[i].guid) {
            EXPECT_EQ(entries[i].id, nullptr);
            continue;
        }
        ASSERT_NE(entries[i].id, nullptr);
        // The enumeration's own identifier is gone by now; only a copy can still hold its bytes.
        EXPECT_TRUE(SameBytes(entries[i].id, *devices[i].guid));
        EXPECT_TRUE(copies.insert(entries[i].id).second) << "a copy shared by two entries";
    }
}

// Clearing frees every identifier copy of the list once and empties it; clearing the empty list
// again frees nothing more.
void ExpectClearFreesEachCopyOnce(CComboBox& list) {
    std::vector<const void*> copies;
    for (int i = 0; i < list.GetCount(); ++i)
        if (const DWORD_PTR data = list.GetItemData(i))
            copies.push_back(reinterpret_cast<const void*>(data));
    list.SetCurSel(list.GetCount() - 1);
    hook::WatchFrees(copies);
    ClearDeviceList(list);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCurSel(), -1);
    ClearDeviceList(list);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(hook::WatchedFrees(), std::vector<int>(copies.size(), 1));
    hook::WatchFrees({});
}

class DeviceListTest : public afxtest::GuiTest {
protected:
    void SetUp() override { previous = ferrotone::audio::SetAudioBackend(&backend); }
    void TearDown() override {
        ferrotone::audio::SetAudioBackend(previous);
        afxtest::GuiTest::TearDown();
    }

    void WithLists(const std::function<void(CListsDlg&)>& body) {
        CListsDlg dlg;
        afxtest::RunModal(dlg, [&](QWidget*) {
            body(dlg);
            // A body stopped by a failed check must not leak its copies on top of that.
            ClearDeviceList(dlg.m_cmbInput);
            ClearDeviceList(dlg.m_cmbOutput);
        });
    }

    VirtualAudio backend;
    ferrotone::audio::IAudioBackend* previous = nullptr;
};

struct FillCase {
    const char* name;
    std::vector<VirtualDevice> devices;
};

TEST_F(DeviceListTest, EachEnumerationFillsItsOwnListAsReported) {
    const FillCase cases[] = {
        {"the default first, the rest unsorted",
         {{std::nullopt, u"既定の録音デバイス"},
          {MakeGuid(1), u"Zeta"},
          {MakeGuid(2), u"Alpha"},
          {MakeGuid(3), u"マイク"},
          {MakeGuid(4), u"alpha"}}},
        {"one description twice",
         {{std::nullopt, u"既定のデバイス"},
          {MakeGuid(5), u"USB Audio"},
          {MakeGuid(6), u"USB Audio"}}},
        {"the default where it is reported", {{MakeGuid(7), u"HDMI"}, {std::nullopt, u"既定"}}},
        {"no device", {}},
    };
    for (const FillCase& c : cases) {
        for (const bool capture : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (capture ? ", capture" : ", playback"));
            WithLists([&](CListsDlg& dlg) {
                CComboBox& filled = capture ? dlg.m_cmbInput : dlg.m_cmbOutput;
                CComboBox& other = capture ? dlg.m_cmbOutput : dlg.m_cmbInput;
                if (capture) {
                    backend.SetCaptureDevices(c.devices);
                    DirectSoundCaptureEnumerateW(DeviceEnumCallback, &filled);
                } else {
                    backend.SetPlaybackDevices(c.devices);
                    DirectSoundEnumerateW(DeviceEnumCallback, &filled);
                }
                ExpectEntriesFor(filled, c.devices);
                EXPECT_EQ(other.GetCount(), 0);
                ExpectClearFreesEachCopyOnce(filled);
            });
        }
    }
}

// Passes every device on to DeviceEnumCallback for the list, and makes the identifier copy of
// one of them fail.
struct FailingCopy {
    CComboBox* list;
    std::size_t failAt;
    std::vector<BOOL> results;

    static BOOL Callback(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context) {
        auto& self = *static_cast<FailingCopy*>(context);
        if (self.results.size() == self.failAt)
            hook::FailNextAllocationOfSize(sizeof(GUID));
        self.results.push_back(DeviceEnumCallback(guid, description, module, self.list));
        return self.results.back();
    }
};

TEST_F(DeviceListTest, ADeviceWhoseCopyCannotBeAllocatedIsLeftOut) {
    const std::vector<VirtualDevice> devices = {{std::nullopt, u"既定の録音デバイス"},
                                                {MakeGuid(1), u"マイク A"},
                                                {MakeGuid(2), u"ライン入力"},
                                                {MakeGuid(3), u"マイク B"}};
    backend.SetCaptureDevices(devices);
    for (const std::size_t failAt : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE("device " + std::to_string(failAt));
        WithLists([&](CListsDlg& dlg) {
            FailingCopy enumeration{&dlg.m_cmbInput, failAt, {}};
            const std::size_t firedBefore = hook::FiredAllocationFailures();
            DirectSoundCaptureEnumerateW(&FailingCopy::Callback, &enumeration);
            hook::FailNextAllocationOfSize(0);
            ASSERT_EQ(hook::FiredAllocationFailures(), firedBefore + 1)
                << "the copy is the allocation that failed";
            EXPECT_EQ(enumeration.results, std::vector<BOOL>(devices.size(), TRUE))
                << "the enumeration goes on past the failure";
            // Without its identifier the entry would quietly stand for the default device.
            std::vector<VirtualDevice> listed = devices;
            listed.erase(listed.begin() + static_cast<std::ptrdiff_t>(failAt));
            ExpectEntriesFor(dlg.m_cmbInput, listed);
            ExpectClearFreesEachCopyOnce(dlg.m_cmbInput);
        });
    }
}

TEST_F(DeviceListTest, AnEntryTheListRefusesKeepsNoCopy) {
    backend.SetCaptureDevices({{MakeGuid(1), u"マイク A"}, {std::nullopt, u"既定"}});
    CComboBox unbound; // no control behind it, so every entry is refused
    struct Counted {
        CComboBox* list;
        std::vector<long> kept; // allocations the callback made and did not free
        static BOOL Callback(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context) {
            auto& self = *static_cast<Counted*>(context);
            const std::size_t allocations = hook::ThreadAllocations();
            const std::size_t frees = hook::ThreadFrees();
            const BOOL result = DeviceEnumCallback(guid, description, module, self.list);
            self.kept.push_back(static_cast<long>(hook::ThreadAllocations() - allocations) -
                                static_cast<long>(hook::ThreadFrees() - frees));
            return result;
        }
    } enumeration{&unbound, {}};
    DirectSoundCaptureEnumerateW(&Counted::Callback, &enumeration);
    EXPECT_EQ(enumeration.kept, (std::vector<long>{0, 0}));
    EXPECT_EQ(unbound.GetCount(), CB_ERR);
}

struct SelectCase {
    int select;
    bool selected;
    std::optional<std::size_t> device; // the named device whose copy is handed over, or none
};

TEST_F(DeviceListTest, TheSelectionReadAtStartIsTheSelectedEntrysIdentifier) {
    const std::vector<VirtualDevice> devices = {{std::nullopt, u"既定の録音デバイス"},
                                                {MakeGuid(1), u"マイク A"},
                                                {MakeGuid(2), u"ライン入力"}};
    const SelectCase cases[] = {
        {.select = 0, .selected = true, .device = std::nullopt},
        {.select = 2, .selected = true, .device = 2},
        {.select = 1, .selected = true, .device = 1},
        {.select = -1, .selected = false, .device = std::nullopt},
        {.select = 0, .selected = true, .device = std::nullopt},
    };
    backend.SetCaptureDevices(devices);
    WithLists([&](CListsDlg& dlg) {
        CComboBox& list = dlg.m_cmbInput;
        DirectSoundCaptureEnumerateW(DeviceEnumCallback, &list);
        ASSERT_EQ(list.GetCount(), 3);
        for (const SelectCase& c : cases) {
            SCOPED_TRACE("selected " + std::to_string(c.select));
            list.SetCurSel(c.select);
            const GUID untouched{};
            LPCGUID id = &untouched;
            ASSERT_EQ(GetSelectedDevice(list, &id), c.selected);
            if (!c.selected)
                continue;
            if (!c.device) {
                EXPECT_EQ(id, nullptr) << "none stands for the default device";
                continue;
            }
            // The entry's own copy, lent for the create call, not another one.
            ASSERT_NE(id, nullptr);
            EXPECT_EQ(id, reinterpret_cast<LPCGUID>(list.GetItemData(c.select)));
            EXPECT_TRUE(SameBytes(id, *devices[*c.device].guid));
        }
        ExpectClearFreesEachCopyOnce(list);
    });
}

} // namespace
