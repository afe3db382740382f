// What every object of every audio backend shares as a reference-counted object: the count, and
// the answer to QueryInterface from a table of the interfaces it offers.
#pragma once

#include <atomic>
#include <initializer_list>

#include "platform/audio/dsound.h"

namespace ferrotone::audio {

// Creation hands out the first reference.
class RefCount {
public:
    ULONG Add() { return m_refs.fetch_add(1) + 1; }
    // The references left.
    ULONG Drop() { return m_refs.fetch_sub(1) - 1; }

private:
    std::atomic<ULONG> m_refs{1};
};

// One interface an object offers: its identifier, and the object as a pointer to that interface
// type converted to void*, as QueryInterface stores it. A null pointer is not offered.
struct InterfaceOffer {
    const IID* iid;
    void* pv;
};

// QueryInterface over a table: on a match, a reference taken through pSelf and the offer's
// pointer stored; otherwise E_NOINTERFACE and null (E_POINTER for no out parameter).
HRESULT AnswerQuery(IUnknown* pSelf, REFIID riid, LPVOID* ppv,
                    std::initializer_list<InterfaceOffer> offers);

// The usual object: one count, deleted with its last reference. Bases are the interfaces it
// implements, or classes that implement them.
template <class... Bases> class ComObject : public Bases... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG AddRef() override { return m_refs.Add(); }
    ULONG Release() override {
        const ULONG left = m_refs.Drop();
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

private:
    RefCount m_refs;
};

} // namespace ferrotone::audio
