// A list of heap blocks that owns them: whatever it still holds when destroyed is freed.
#pragma once

#include "platform/afx/core/afxcoll.h"

// TYPE is a pointer to memory from new[]. Removing an element hands its block to the caller; the
// list frees only what it still holds when it is destroyed, and then its base releases the nodes.
template <class TYPE, class ARG_TYPE> class CAutoDeletePtrList : public CList<TYPE, ARG_TYPE> {
public:
    ~CAutoDeletePtrList() {
        POSITION pos = this->GetHeadPosition();
        while (pos != nullptr)
            delete[] this->GetNext(pos);
    }
};
