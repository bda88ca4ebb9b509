// sscputst: (module under construction)
#pragma once
