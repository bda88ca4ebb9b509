// sstime: (module under construction)
#pragma once
