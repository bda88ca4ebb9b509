// su0msgs: (module under construction)
#pragma once
