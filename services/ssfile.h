// ssfile: (module under construction)
#pragma once
