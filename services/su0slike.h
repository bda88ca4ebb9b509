// su0slike: (module under construction)
#pragma once
