// The input and output device lists: filled once from the device enumerations, each entry owning a
// copy of its device's identifier (or none, for the default device), emptied when the window goes.
#pragma once

#include "platform/afx/afxwin.h"
#include "platform/audio/dsound.h"

// The one enumeration callback for both directions; lpContext is the CComboBox to fill. Always
// returns TRUE, so the enumeration goes on to the next device.
BOOL DeviceEnumCallback(LPGUID lpGuid, LPCWSTR lpcstrDescription, LPCWSTR lpcstrModule,
                        LPVOID lpContext);

// Frees every identifier copy of the list, each once, and empties it.
void ClearDeviceList(CComboBox& cmbDevices);

// The identifier of the selected entry: true and the copy's address (null for the default
// device), or false when nothing is selected. The engine borrows the copy for one create call.
bool GetSelectedDevice(const CComboBox& cmbDevices, LPCGUID* ppGuid);
