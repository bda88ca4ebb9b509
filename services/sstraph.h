// sstraph: (module under construction)
#pragma once
