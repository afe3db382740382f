// The framework's collection templates, as far as the program uses them: CArray, a growable
// contiguous array, and CList, a doubly linked list whose nodes come from a pool.
//
// Like the framework's, they report a failed allocation by throwing (std::bad_alloc here) and then
// leave the collection as it was.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

struct AfxPosition {};
using POSITION = AfxPosition*;

template <class TYPE, class ARG_TYPE = const TYPE&> class CArray {
public:
    CArray() = default;
    CArray(const CArray&) = delete;
    CArray& operator=(const CArray&) = delete;

    INT_PTR GetSize() const { return static_cast<INT_PTR>(m_data.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    BOOL IsEmpty() const { return m_data.empty(); }

    // Appends and returns the new element's index. Elements stay contiguous in index order; the
    // storage may move when it grows.
    INT_PTR Add(ARG_TYPE newElement) {
        m_data.push_back(newElement);
        return GetSize() - 1;
    }

    // Size 0 and the storage freed, not merely emptied.
    void RemoveAll() { std::vector<TYPE>().swap(m_data); }

    TYPE* GetData() { return m_data.data(); }
    const TYPE* GetData() const { return m_data.data(); }
    TYPE& GetAt(INT_PTR nIndex) { return m_data.at(static_cast<std::size_t>(nIndex)); }
    const TYPE& GetAt(INT_PTR nIndex) const { return m_data.at(static_cast<std::size_t>(nIndex)); }
    TYPE& operator[](INT_PTR nIndex) { return GetAt(nIndex); }
    const TYPE& operator[](INT_PTR nIndex) const { return GetAt(nIndex); }

private:
    std::vector<TYPE> m_data;
};

// Nodes are carved from batches of nBlockSize, one allocation per batch, and the whole pool goes
// back to the heap whenever the list becomes empty: a list that keeps going from one element to
// none allocates and frees a batch each time round, and an idle empty list holds no memory.
template <class TYPE, class ARG_TYPE = const TYPE&> class CList {
protected:
    struct CNode {
        CNode* pNext;
        CNode* pPrev;
        alignas(TYPE) unsigned char storage[sizeof(TYPE)];
        TYPE& data() { return *std::launder(reinterpret_cast<TYPE*>(storage)); }
    };

public:
    explicit CList(INT_PTR nBlockSize = 10) : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;
    ~CList() { RemoveAll(); }

    INT_PTR GetCount() const { return m_nCount; }
    INT_PTR GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }

    // Precondition for the head and tail accessors and removals: the list is not empty.
    TYPE& GetHead() { return m_pNodeHead->data(); }
    TYPE& GetTail() { return m_pNodeTail->data(); }

    POSITION AddTail(ARG_TYPE newElement) {
        CNode* pNode = NewNode(); // may throw; nothing has changed yet
        try {
            ::new (static_cast<void*>(pNode->storage)) TYPE(newElement);
        } catch (...) {
            FreeNode(pNode);
            throw;
        }
        pNode->pPrev = m_pNodeTail;
        pNode->pNext = nullptr;
        if (m_pNodeTail)
            m_pNodeTail->pNext = pNode;
        else
            m_pNodeHead = pNode;
        m_pNodeTail = pNode;
        ++m_nCount;
        return reinterpret_cast<POSITION>(pNode);
    }

    TYPE RemoveHead() {
        CNode* pOld = m_pNodeHead;
        TYPE returnValue = std::move(pOld->data());
        m_pNodeHead = pOld->pNext;
        if (m_pNodeHead)
            m_pNodeHead->pPrev = nullptr;
        else
            m_pNodeTail = nullptr;
        pOld->data().~TYPE();
        --m_nCount;
        FreeNode(pOld);
        return returnValue;
    }

    void RemoveAll() {
        for (CNode* p = m_pNodeHead; p; p = p->pNext)
            p->data().~TYPE();
        m_pNodeHead = m_pNodeTail = nullptr;
        m_nCount = 0;
        ReleasePool();
    }

    POSITION GetHeadPosition() const { return reinterpret_cast<POSITION>(m_pNodeHead); }
    // Returns the element at rPosition and moves rPosition to the next one (null after the tail).
    TYPE& GetNext(POSITION& rPosition) {
        CNode* pNode = reinterpret_cast<CNode*>(rPosition);
        rPosition = reinterpret_cast<POSITION>(pNode->pNext);
        return pNode->data();
    }

private:
    struct CBatch {
        CBatch* pNext;
    };

    CNode* NewNode() {
        if (m_pNodeFree == nullptr) {
            // Header and nodes in one allocation; the nodes follow the header at node alignment.
            void* raw = ::operator new(BatchHeaderBytes() +
                                       sizeof(CNode) * static_cast<std::size_t>(m_nBlockSize));
            CBatch* pBatch = static_cast<CBatch*>(raw);
            pBatch->pNext = m_pBatches;
            m_pBatches = pBatch;
            CNode* pNodes =
                reinterpret_cast<CNode*>(static_cast<unsigned char*>(raw) + BatchHeaderBytes());
            for (INT_PTR i = m_nBlockSize - 1; i >= 0; --i) {
                pNodes[i].pNext = m_pNodeFree;
                m_pNodeFree = &pNodes[i];
            }
        }
        CNode* pNode = m_pNodeFree;
        m_pNodeFree = pNode->pNext;
        return pNode;
    }

    void FreeNode(CNode* pNode) {
        pNode->pNext = m_pNodeFree;
        m_pNodeFree = pNode;
        if (m_nCount == 0)
            ReleasePool();
    }

    void ReleasePool() {
        while (m_pBatches) {
            CBatch* pNext = m_pBatches->pNext;
            ::operator delete(m_pBatches);
            m_pBatches = pNext;
        }
        m_pNodeFree = nullptr;
    }

    static constexpr std::size_t BatchHeaderBytes() {
        return (sizeof(CBatch) + alignof(CNode) - 1) / alignof(CNode) * alignof(CNode);
    }

    CNode* m_pNodeHead = nullptr;
    CNode* m_pNodeTail = nullptr;
    INT_PTR m_nCount = 0;
    CNode* m_pNodeFree = nullptr;
    CBatch* m_pBatches = nullptr;
    INT_PTR m_nBlockSize;
};
