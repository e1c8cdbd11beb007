// Inside the image: the lookup index behind FindValueName.
#pragma once

struct NameIndex;

void FreeNameIndex(NameIndex* index);
