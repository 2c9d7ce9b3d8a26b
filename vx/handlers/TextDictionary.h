// Word dictionaries of the text blocks' languages. This program carries no dictionary reader:
// every lookup fails and the text handler reports its block as failed.
#pragma once

#include "foundation/RefCounted.h"

class vxVX_TextDictionary : public RefCounted {
public:
    int wordCount = 0;
};

// Language 1 English, 2 German, 3 Russian. Always null here; a later call tries again.
vxVX_TextDictionary* getDictionary(int language);
