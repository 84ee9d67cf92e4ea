// A unit of work for a worker thread.
#pragma once

namespace Selvarine::Model {

class IThreadParameter {
public:
    virtual ~IThreadParameter() = default;  // slot 0
    virtual void Run() = 0;                 // slot 1
    virtual void Delete() { delete this; }  // slot 2: destroys and frees the object
};

}  // namespace Selvarine::Model
