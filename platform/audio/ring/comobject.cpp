/*
 * Answers QueryInterface by scanning the offer table in order, so the first non-null entry whose
 * identifier matches wins and takes its reference through pSelf.
 */
#include "platform/audio/ring/comobject.h"

namespace ferrotone::audio {

HRESULT AnswerQuery(IUnknown* pSelf, REFIID riid, LPVOID* ppv,
                    std::initializer_list<InterfaceOffer> offers) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    for (const InterfaceOffer& offer : offers) {
        if (offer.pv != nullptr && *offer.iid == riid) {
            pSelf->AddRef();
            *ppv = offer.pv;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

} // namespace ferrotone::audio
