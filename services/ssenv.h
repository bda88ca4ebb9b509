// ssenv: (module under construction)
#pragma once
