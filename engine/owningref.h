// An owning reference: one reference to a reference-counted device-services object.
#pragma once

#include <utility>

template <class T> class COwningRef {
public:
    COwningRef() = default;
    ~COwningRef() { Release(); }
    COwningRef(const COwningRef&) = delete;
    COwningRef& operator=(const COwningRef&) = delete;

    T* Get() const { return m_p; }
    operator T*() const { return m_p; }
    T* operator->() const { return m_p; }

    // For a creation's out parameter. Whatever was held is released first.
    T** Receive() {
        Release();
        return &m_p;
    }

    // Takes over a reference that the caller already holds.
    void Attach(T* p) {
        Release();
        m_p = p;
    }

    // The holder reads null before the object hears of its release, so nothing that runs inside
    // Release can reach the object through this holder any more.
    void Release() {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }

private:
    T* m_p = nullptr;
};
