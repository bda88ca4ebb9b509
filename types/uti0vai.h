// uti0vai: (module under construction)
#pragma once
