// sscacmem: (module under construction)
#pragma once
