// Which list entries the record list shows: a name part (case-insensitive) and a set of tags
// of which an entry must carry at least one (exact, case counts).

import { recordNameText } from "./record_name.js";

export default class RecordFilter {
  // The name is kept exactly as given: the header field's text is not trimmed, the filter
  // dialog trims its own before it builds a filter.
  constructor(nameFilter = "", tagFilter = []) {
    this.nameFilter = String(nameFilter ?? "");
    this.tagFilter = Array.from(tagFilter ?? [], (tag) => String(tag));
  }

  matches(record) {
    return this.matchesOnName(record) && this.matchesOnTags(record);
  }

  matchesOnName(record) {
    if (this.nameFilter === "") {
      return true;
    }
    // The name as its row shows it.
    const name = recordNameText(record?.name);
    return name.toLowerCase().includes(this.nameFilter.toLowerCase());
  }

  matchesOnTags(record) {
    return this.tagFilter.length === 0 || this.hasAnyOfTagList(record, this.tagFilter);
  }

  hasAnyOfTagList(record, tagList) {
    const tags = record?.tags;
    if (!Array.isArray(tagList) || tagList.length === 0 || !Array.isArray(tags) || tags.length === 0) {
      return false;
    }
    return tags.some((tag) => tagList.includes(tag));
  }
}

export { RecordFilter };
