/*
 * Holds the fixed table that ties each category check box to its master tables and their progress
 * texts.
 */
#include "RunOrder.h"

namespace kelvane {

const std::vector<Category>& RunOrder() {
    // Built on the first call and then kept, so the returned reference stays valid. The sequence
    // of entries is the sequence of the run: for chkActions, cExtact comes before cIntact.
    static const std::vector<Category> order = {
        {Control::chkProducts,
         {{"Starting on Product Group", "cProdgrp"}, {"Starting on Product ", "cProduct"}}},
        {Control::chkCompGroup,
         {{"Starting on Comp Sub Group", "csubgrp"}, {"Starting on Comp Group ", "ccGroup"}}},
        {Control::chkCOmpType,
         {{"Starting on Comp Sub Safe", "csubsafe"}, {"Starting on Comp Safety ", "ccSafety"}}},
        {Control::chkSource, {{"Starting on Complaint Source", "ccSource"}}},
        {Control::chkPurchase, {{"Starting on Purchase From ", "cFrom"}}},
        {Control::chkActions,
         {{"Starting on External Actions ", "cExtact"},
          {"Starting on Internal Actions ", "cIntact"}}},
        {Control::chkManu, {{"Starting on Manufactures ", "cManufac"}}},
    };
    return order;
}

}  // namespace kelvane
