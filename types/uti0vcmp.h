// uti0vcmp: (module under construction)
#pragma once
